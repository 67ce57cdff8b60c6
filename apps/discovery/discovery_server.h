#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "discovery_state.h"
#include "server_options.h"

namespace kelvoran::discovery {

namespace net = boost::asio;

class Listener;

// The whole server: one io_context run by the configured number of threads, the listener and
// the shared state. Used by main and, in process, by the tests.
class DiscoveryServer {
 public:
  explicit DiscoveryServer(ServerOptions options);
  ~DiscoveryServer();
  DiscoveryServer(const DiscoveryServer&) = delete;
  DiscoveryServer& operator=(const DiscoveryServer&) = delete;

  // Binds, listens and starts the worker threads. Answers "" or the reason it could not.
  std::string start();
  // Stops the workers; open connections are dropped. Thread-safe, idempotent.
  void stop();
  // Waits for the workers to end.
  void wait();

  // REQUIRES: start() succeeded.
  const net::ip::tcp::endpoint& endpoint() const { return endpoint_; }
  const std::string& public_url() const { return state_->network_map.public_url(); }
  std::size_t peer_count() const { return state_->registry.peer_count(); }
  // Peer IDs of the whole network, as /health counts them.
  std::size_t network_peer_count() const { return state_->network_peer_count(); }
  // This server's ID among those sharing Redis; empty when it is alone.
  std::string network_server_id() const { return state_->bus ? state_->bus->server_id() : ""; }
  std::size_t open_connections() const { return state_->connections.open(); }

 private:
  ServerOptions options_;  // moved into state_ by start()
  net::io_context ioc_;
  std::shared_ptr<DiscoveryState> state_;
  std::shared_ptr<Listener> listener_;
  net::ip::tcp::endpoint endpoint_;
  std::vector<std::thread> threads_;
};

}  // namespace kelvoran::discovery
