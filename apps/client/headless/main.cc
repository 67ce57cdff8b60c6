// kelvoran-headless: the core served on 127.0.0.1 for a browser, without a window. Serves
// the web build over HTTP and the command bridge over a WebSocket, both guarded by a
// token that is fresh for every run and printed in the URL on the first line of
// standard output.
#include <sodium.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/setup.h"
#include "browser_supervisor.h"
#include "commands/core_state.h"
#include "files/private_files.h"
#include "host_options.h"
#include "host_state.h"
#include "identity_unlock.h"
#include "listener.h"
#include "mailbox_browser.h"
#include "password_file.h"

#ifndef KELVORAN_WEB_ROOT
#define KELVORAN_WEB_ROOT ""
#endif

namespace {

// 32 random bytes as 64 hex characters.
std::string fresh_token() {
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  sodium_memzero(bytes, sizeof bytes);
  std::string token(hex);
  sodium_memzero(hex, sizeof hex);
  return token;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kelvoran;
  auto options = headless::parse_host_options(std::vector<std::string>(argv + 1, argv + argc),
                                              KELVORAN_WEB_ROOT);
  if (!options) {
    std::fprintf(stderr, "kelvoran-headless: %s\n%s", options.error().c_str(), headless::kUsage);
    return 2;
  }
  if (options->help) {
    std::fputs(headless::kUsage, stdout);
    return 0;
  }
  // What this process writes under the data directory is private; saved files ask for
  // the user's usual mode themselves. Before any thread starts: the mask is per process.
  use_private_umask();
  // A runner that stops reading our output must not kill us on the next log line.
  std::signal(SIGPIPE, SIG_IGN);
  if (sodium_init() < 0) {
    std::fputs("kelvoran-headless: libsodium failed to initialise\n", stderr);
    return 1;
  }

  if (options->browser && access(options->browser->c_str(), X_OK) != 0) {
    std::fprintf(stderr, "kelvoran-headless: cannot run browser %s: %s\n",
                 options->browser->c_str(), std::strerror(errno));
    return 2;
  }

  CoreState core;
  core.data_dir_override = options->data_dir;
  // A mailbox device unlocks before it serves, so that its page needs nobody at the keyboard.
  // Credential problems end the run here, before the URL line, with the usage error status.
  if (options->password_file) {
    auto password = headless::read_password_file(*options->password_file);
    if (!password) {
      std::fprintf(stderr, "kelvoran-headless: %s\n", password.error().c_str());
      return 2;
    }
    Status unlocked = headless::unlock_at_start(core, *password);
    // `password` is wiped as it leaves scope, before anything is served.
    if (!unlocked) {
      std::fprintf(stderr, "kelvoran-headless: %s\n", unlocked.error().c_str());
      return 2;
    }
    std::fprintf(stderr, "[host] unlocked the identity in %s\n", options->data_dir.c_str());
  }

  boost::asio::io_context io;
  // From here on SIGINT and SIGTERM stop the loop and the exit handler runs; a signal that
  // arrives during setup is taken once the loop starts.
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&io](const boost::system::error_code&, int) { io.stop(); });
  auto listener = headless::Listener::bind(io, options->port);
  if (!listener) {
    std::fprintf(stderr, "kelvoran-headless: cannot listen on 127.0.0.1:%u: %s\n",
                 static_cast<unsigned>(options->port), listener.error().c_str());
    return 1;
  }
  uint16_t port = (*listener)->port();
  std::string token = fresh_token();
  const std::string page_url = "http://127.0.0.1:" + std::to_string(port) + "/#token=" + token;
  // The first line of standard output; runners read the port and the token from it.
  std::printf("%s\n", page_url.c_str());
  std::fflush(stdout);

  if (Status setup = run_setup(core, default_extension_candidates()); !setup) {
    std::fprintf(stderr, "Failed to setup app: %s\n", setup.error().c_str());
    return 1;
  }
  std::optional<headless::BrowserLaunch> browser_launch;
  if (options->browser) {
    auto launch = headless::mailbox_browser_launch(*options->browser, options->data_dir, page_url,
                                                   geteuid() == 0);
    if (!launch) {
      std::fprintf(stderr, "kelvoran-headless: %s\n", launch.error().c_str());
      return 1;
    }
    browser_launch = std::move(*launch);
  }

  headless::HostState host(core, io, std::move(*options), std::move(token), port);
  std::fprintf(stderr, "[host] serving %s on %s\n", host.web_root().path().c_str(),
               host.origin().c_str());
  (*listener)->run(host);
  // Started once the page can be served; it lives until the loop stops.
  std::optional<headless::BrowserSupervisor> browser;
  if (browser_launch) {
    browser.emplace(std::move(*browser_launch),
                    [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
  }

  io.run();

  // The browser goes first, so that its page sends no more calls while the host winds down.
  if (browser) browser->stop();
  // Calls still queued are dropped; those running finish before the exit handler takes
  // the database lock.
  host.stop_commands();
  finalize_on_exit(core);
  return host.exit_status();
}
