#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <functional>
#include <string>
#include <string_view>

#include "bridge_frames.h"
#include "commands/core_state.h"
#include "headless_plugins.h"
#include "host_options.h"
#include "web_root.h"

namespace kelvoran::headless {

// What every session of one run shares: the core, the run's token and origin, the web
// build, the plug-ins and the pool that runs commands off the I/O thread.
//
// Lifetime: created by main after the port is bound and destroyed after the I/O loop has
// stopped and the pool has been joined, so sessions and pool tasks may hold a plain
// reference.
class HostState {
 public:
  HostState(CoreState& core, boost::asio::io_context& io, HostOptions options, std::string token,
            uint16_t port);
  HostState(const HostState&) = delete;
  HostState& operator=(const HostState&) = delete;

  // Constant-time comparison with the run's token.
  bool token_matches(std::string_view candidate) const;
  // "http://127.0.0.1:PORT", the only Origin the bridge accepts.
  const std::string& origin() const { return origin_; }
  const WebRoot& web_root() const { return web_root_; }
  uint64_t max_request_bytes() const { return max_request_bytes_; }

  // Runs one call on the command pool and hands its answer frame to `done` there.
  void run_call(BridgeRequest request, std::function<void(std::string frame)> done);

  // Stops the I/O loop; main then finishes the pool and runs the exit handler. Callable
  // from any thread.
  void end_process(int status);
  int exit_status() const { return exit_status_.load(); }

  // Abandons calls that have not started and waits for those running. From main only.
  void stop_commands();

 private:
  Result<json> call(const BridgeRequest& request);

  CoreState& core_;
  boost::asio::io_context& io_;
  const std::string token_;
  const std::string origin_;
  const WebRoot web_root_;
  const uint64_t max_request_bytes_;
  HeadlessPlugins plugins_;
  std::atomic<int> exit_status_{0};
  boost::asio::thread_pool commands_;
};

}  // namespace kelvoran::headless
