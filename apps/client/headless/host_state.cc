#include "host_state.h"

#include <sodium.h>

#include <boost/asio/post.hpp>
#include <exception>
#include <utility>

#include "commands/command_table.h"

namespace kelvoran::headless {
namespace {

// Commands block (Argon2 takes a while); a few threads keep quick calls flowing meanwhile.
constexpr int kCommandThreads = 4;

}  // namespace

HostState::HostState(CoreState& core, boost::asio::io_context& io, HostOptions options,
                     std::string token, uint16_t port)
    : core_(core),
      io_(io),
      token_(std::move(token)),
      origin_("http://127.0.0.1:" + std::to_string(port)),
      web_root_(options.web_root),
      max_request_bytes_(options.max_request_bytes),
      plugins_(std::move(options.dialog_answers), [this](int status) { end_process(status); }),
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
  if (auto answer = plugins_.call(request.cmd, request.args)) return std::move(*answer);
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
