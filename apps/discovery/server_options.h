#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geo.h"
#include "secret.h"

namespace kelvoran::discovery {

// Another discovery server announced in the network map.
struct Neighbour {
  std::string url;
  std::optional<Geo> geo;
};

// Where the Redis server of a multi-server network listens.
struct RedisAddress {
  std::string host;
  unsigned short port = 6379;
};

struct ServerOptions {
  std::string listen_host = "127.0.0.1";
  unsigned short listen_port = 8787;
  // The URL clients use to reach this server; empty means ws://{listen host}:{bound port}.
  std::string public_url;
  std::optional<Geo> geo;
  std::vector<Neighbour> neighbours;

  std::vector<std::string> stun_urls;
  std::vector<std::string> turn_urls;
  // Shared with the TURN server; required when turn_urls is not empty.
  Secret turn_secret;
  std::chrono::seconds turn_credential_ttl{86400};

  // Connections of any kind (HTTP or WebSocket) held at once; further ones are closed at
  // once. Also bounded by the process's file-descriptor limit (see main).
  std::size_t max_connections = 25000;
  // Per-connection token bucket over incoming frames.
  double rate_limit_per_second = 100;
  std::size_t rate_burst = 1000;
  // A connection refused this many frames within the window is flooding and is closed.
  std::size_t flood_refusals = 1000;
  std::chrono::milliseconds flood_window{10000};
  // A connection whose unsent frames exceed this is too slow to keep and is dropped.
  std::size_t max_queued_bytes = 1 << 20;

  std::chrono::milliseconds ping_interval{30000};
  std::chrono::milliseconds auth_timeout{10000};
  std::chrono::milliseconds write_timeout{10000};
  std::chrono::milliseconds handshake_timeout{10000};
  std::chrono::milliseconds http_timeout{10000};
  std::chrono::milliseconds map_interval{300000};

  unsigned threads = 2;
  bool verbose = false;

  // One of several servers sharing clients through this Redis server; none: standalone.
  std::optional<RedisAddress> redis;
  // How long a server's entries in Redis (its clients' presence, its own) outlive its last
  // refresh: the longest a server that died is still taken for alive.
  std::chrono::milliseconds presence_ttl{15000};
};

// "redis://HOST[:PORT]" with an optional trailing "/"; anything else is nothing.
std::optional<RedisAddress> parse_redis_url(std::string_view url);

struct OptionsOutcome {
  std::optional<ServerOptions> options;  // absent on error or help
  std::string error;
  bool help = false;
};

// Parses the command line (without the program name). The TURN secret comes from
// `--turn-secret-file` or, failing that, from `env_turn_secret` (KELVORAN_TURN_SECRET); it
// is never taken from the command line, where every local user could read it.
OptionsOutcome parse_server_options(const std::vector<std::string>& args,
                                    std::optional<std::string> env_turn_secret);

// True for ws:// or wss:// followed by a host, an optional port and at most a "/".
bool is_server_url(std::string_view url);

extern const char* const kUsage;

}  // namespace kelvoran::discovery
