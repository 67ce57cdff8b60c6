#pragma once

#include <memory>
#include <string>

#include "connection_counter.h"
#include "json.h"
#include "network_bus.h"
#include "network_map.h"
#include "peer_registry.h"
#include "server_options.h"

namespace kelvoran::discovery {

// What every connection of one server shares (the options, the network map, the routable
// peers and the connection count). Sessions hold it by shared_ptr, so it outlives them all.
struct DiscoveryState {
  DiscoveryState(ServerOptions server_options, std::string public_url, std::string version)
      : options(std::move(server_options)),
        network_map(std::move(public_url), options.geo, options.neighbours, std::move(version)),
        connections(options.max_connections) {}

  // Servers and peer IDs of the whole network: with Redis, the other live servers count too
  // (a peer connected to two servers is counted by each).
  std::size_t node_count() const {
    return network_map.node_count() + (bus ? bus->other_servers() : 0);
  }
  std::size_t network_peer_count() const {
    return registry.peer_count() + (bus ? bus->other_peers() : 0);
  }

  // Body of GET /health.
  std::string health_body() const {
    return json{{"nodes", node_count()}, {"peers", network_peer_count()}}.dump();
  }

  const ServerOptions options;
  const NetworkMap network_map;
  PeerRegistry registry;
  ConnectionCounter connections;
  // Set by the server before it accepts connections when it is one of several; null otherwise.
  std::unique_ptr<NetworkBus> bus;
};

}  // namespace kelvoran::discovery
