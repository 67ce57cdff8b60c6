#include "host_state.h"

#include <sodium.h>

#include <boost/asio/post.hpp>
#include <cstdio>
#include <exception>
#include <utility>

#include "app/crash_hook.h"
#include "bridge/plugin_commands.h"
#include "commands/command_table.h"
#include "commands/path_grants.h"
#include "platform_key.h"

namespace kelvoran::headless {
namespace {

// Commands block (Argon2 takes a while); a few threads keep quick calls flowing meanwhile.
constexpr int kCommandThreads = 4;

// The updater of a run that names a test update server; null otherwise. The install folder
// stands in for the desktop's installation, whose executable is "kelvoran".
std::unique_ptr<updater::Updater> test_updater(const HostOptions& options) {
  if (!options.update_endpoint) return nullptr;
  updater::UpdaterConfig config;
  config.source.endpoint = updater::loopback_test_endpoint(*options.update_endpoint);
  config.source.public_key = options.update_pubkey;
  config.install_dir = options.update_install_dir;
  config.executable_name = "kelvoran";
  config.current_version = kAppVersion;
  config.platform = std::string(updater::platform_key());
  std::fprintf(stderr, "[host] update endpoint overridden for testing: %s\n",
               config.source.endpoint->text().c_str());
  if (int removed = updater::remove_previous_files(config.install_dir); removed > 0) {
    std::fprintf(stderr, "[host] removed %d files kept aside by the last update\n", removed);
  }
  return std::make_unique<updater::Updater>(std::move(config));
}

}  // namespace

HostState::HostState(CoreState& core, boost::asio::io_context& io, HostOptions options,
                     std::string token, uint16_t port)
    : core_(core),
      io_(io),
      token_(std::move(token)),
      origin_("http://127.0.0.1:" + std::to_string(port)),
      web_root_(options.web_root),
      max_request_bytes_(options.max_request_bytes),
      plugins_(
          std::move(options.dialog_answers), [this](int status) { end_process(status); },
          test_updater(options)),
      commands_(kCommandThreads) {}

bool HostState::token_matches(std::string_view candidate) const {
  return candidate.size() == token_.size() &&
         sodium_memcmp(candidate.data(), token_.data(), token_.size()) == 0;
}

void HostState::run_call(BridgeRequest request, std::function<void(std::string frame)> done) {
  boost::asio::post(commands_, [this, request = std::move(request), done = std::move(done)] {
    std::string frame;
    try {
      frame = answer_frame(request.id, call(request));
    } catch (const std::exception& e) {
      // Nothing may escape onto a pool thread; the dispatcher already catches what
      // command bodies throw, so this is a fault of the host itself.
      frame = answer_frame(request.id, fail(std::string("internal error: ") + e.what()));
    }
    done(std::move(frame));
  });
}

Result<json> HostState::call(const BridgeRequest& request) {
  if (auto answer = plugins_.call(request.cmd, request.args)) {
    // A path the dialog queue answers stands for the user's pick, as on a desktop.
    auto id = find_plugin_command(request.cmd);
    bool picker = id == PluginCommandId::kDialogOpen || id == PluginCommandId::kDialogSave;
    if (picker && answer->ok()) {
      if (Status granted = grant_picked_paths(core_, answer->value()); !granted) {
        std::fprintf(stderr, "[host] could not record the picked path: %s\n",
                     granted.error().c_str());
      }
    }
    return std::move(*answer);
  }
  return dispatch(core_, request.cmd, request.args);
}

void HostState::end_process(int status) {
  exit_status_.store(status);
  io_.stop();
}

void HostState::stop_commands() {
  commands_.stop();
  commands_.join();
}

}  // namespace kelvoran::headless
