#include "discovery_server.h"

#include <sodium.h>

#include <boost/asio/executor_work_guard.hpp>

#include "listener.h"
#include "websocket_session.h"

#ifndef KELVORAN_VERSION
#define KELVORAN_VERSION "0.0.0"
#endif

namespace kelvoran::discovery {

DiscoveryServer::DiscoveryServer(ServerOptions options)
    : options_(std::move(options)), ioc_(static_cast<int>(options_.threads)) {}

DiscoveryServer::~DiscoveryServer() {
  stop();
  wait();
}

std::string DiscoveryServer::start() {
  if (sodium_init() < 0) return "libsodium failed to initialise";
  boost::system::error_code ec;
  auto address = net::ip::make_address(options_.listen_host, ec);
  if (ec) return "invalid listen address " + options_.listen_host;
  net::ip::tcp::endpoint endpoint(address, options_.listen_port);

  net::ip::tcp::acceptor acceptor(ioc_);
  auto step = [&](const char* what) { return std::string(what) + ": " + ec.message(); };
  if (acceptor.open(endpoint.protocol(), ec); ec) return step("open");
  if (acceptor.set_option(net::socket_base::reuse_address(true), ec); ec) {
    return step("set_option");
  }
  if (acceptor.bind(endpoint, ec); ec) {
    return "cannot listen on " + endpoint.address().to_string() + ":" +
           std::to_string(endpoint.port()) + ": " + ec.message();
  }
  if (acceptor.listen(net::socket_base::max_listen_connections, ec); ec) return step("listen");
  endpoint_ = acceptor.local_endpoint();

  std::string public_url = options_.public_url;
  if (public_url.empty()) {
    std::string host = endpoint_.address().to_string();
    if (endpoint_.address().is_v6()) host = "[" + host + "]";
    public_url = "ws://" + host + ":" + std::to_string(endpoint_.port());
  }
  unsigned threads = options_.threads;
  state_ = std::make_shared<DiscoveryState>(std::move(options_), std::move(public_url),
                                            KELVORAN_VERSION);
  if (state_->options.redis) {
    DiscoveryState* state = state_.get();
    NetworkBus::Hooks hooks;
    hooks.deliver = [state](const std::string& peer_id, const std::string* device_id,
                            NetworkBus::FramePtr frame) {
      if (device_id) {
        if (auto device = state->registry.device(peer_id, *device_id, nullptr)) {
          device->send(std::move(frame));
        }
        return;
      }
      for (const auto& device : state->registry.devices_of(peer_id, nullptr)) {
        device.session->send(frame);
      }
    };
    hooks.local_devices = [state] { return state->registry.devices(); };
    hooks.local_peer_count = [state] { return state->registry.peer_count(); };
    state_->bus = std::make_unique<NetworkBus>(*state_->options.redis, state_->options.presence_ttl,
                                               std::move(hooks));
    state_->bus->start();
  }
  listener_ = std::make_shared<Listener>(ioc_, std::move(acceptor), state_);
  listener_->run();
  for (unsigned i = 0; i < threads; ++i) {
    threads_.emplace_back([this] {
      auto guard = net::make_work_guard(ioc_);
      ioc_.run();
    });
  }
  return "";
}

void DiscoveryServer::stop() {
  if (listener_) listener_->stop();
  ioc_.stop();
  // The bus delivers through the registry's sessions; it ends with the workers.
  if (state_ && state_->bus) state_->bus->stop();
}

void DiscoveryServer::wait() {
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

}  // namespace kelvoran::discovery
