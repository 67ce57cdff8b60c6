// kelvoran-headless: the core served on 127.0.0.1 for a browser, without a window. Serves
// the web build over HTTP and the command bridge over a WebSocket, both guarded by a
// token that is fresh for every run and printed in the URL on the first line of
// standard output.
#include <sodium.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "app/setup.h"
#include "commands/core_state.h"
#include "host_options.h"
#include "host_state.h"
#include "listener.h"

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
  // A runner that stops reading our output must not kill us on the next log line.
  std::signal(SIGPIPE, SIG_IGN);
  if (sodium_init() < 0) {
    std::fputs("kelvoran-headless: libsodium failed to initialise\n", stderr);
    return 1;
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
  // The first line of standard output; runners read the port and the token from it.
  std::printf("http://127.0.0.1:%u/#token=%s\n", static_cast<unsigned>(port), token.c_str());
  std::fflush(stdout);

  CoreState core;
  core.data_dir_override = options->data_dir;
  if (Status setup = run_setup(core, default_extension_candidates()); !setup) {
    std::fprintf(stderr, "Failed to setup app: %s\n", setup.error().c_str());
    return 1;
  }

  headless::HostState host(core, io, std::move(*options), std::move(token), port);
  std::fprintf(stderr, "[host] serving %s on %s\n", host.web_root().path().c_str(),
               host.origin().c_str());
  (*listener)->run(host);

  io.run();

  // Calls still queued are dropped; those running finish before the exit handler takes
  // the database lock.
  host.stop_commands();
  finalize_on_exit(core);
  return host.exit_status();
}
