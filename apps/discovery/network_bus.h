#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "redis_connection.h"

namespace kelvoran::discovery {

// Joins this server to the others sharing one Redis server, so that clients held by different
// servers reach each other. In Redis:
//   kelvoran:peer:{peer ID}   sorted set of "{server ID} {device ID}", scored by the time (ms)
//                             the entry expires; the key itself expires too. Refreshed while
//                             the client is connected, so a dead server's clients fade out.
//   kelvoran:servers          sorted set of live server IDs, scored the same way;
//   kelvoran:server-peers     hash of server ID to its count of peer IDs;
//   kelvoran:server:{ID}      the pub/sub channel of one server; a message is
//                             "{target peer ID} {frame text}" for every device of the peer
//                             there, or "{target peer ID}/{device ID in hex} {frame text}"
//                             for one device (a server that does not know the second form
//                             drops it rather than reaching every device).
//
// Redis is reached only from the bus's two threads (one for commands, one subscribed), never
// from a connection's thread, so a slow or absent Redis never stalls a client. While Redis is
// unreachable the server serves its own clients alone, logging once per change of state, and
// reconnects with back-off. Thread-safe.
class NetworkBus {
 public:
  using FramePtr = std::shared_ptr<const std::string>;
  struct Hooks {
    // Hands a frame from another server to this server's devices of a peer: to the one
    // device named, or to all of them when `device_id` is null.
    std::function<void(const std::string& peer_id, const std::string* device_id, FramePtr frame)>
        deliver;
    // This server's routable (peer ID, device ID) pairs, for the periodic refresh.
    std::function<std::vector<std::pair<std::string, std::string>>()> local_devices;
    std::function<std::size_t()> local_peer_count;
  };

  NetworkBus(RedisAddress address, std::chrono::milliseconds presence_ttl, Hooks hooks);
  ~NetworkBus();
  NetworkBus(const NetworkBus&) = delete;
  NetworkBus& operator=(const NetworkBus&) = delete;

  void start();
  // Ends both threads; entries in Redis are left to expire.
  void stop();

  // A device of this server became routable, or stopped being.
  void present(const std::string& peer_id, const std::string& device_id);
  void absent(const std::string& peer_id, const std::string& device_id);
  // Sends `frame` to the devices of `peer_id` held by other servers, if any.
  void route(const std::string& peer_id, FramePtr frame);
  // Sends `frame` to device `device_id` of `peer_id` if another server holds it.
  void route_to_device(const std::string& peer_id, const std::string& device_id, FramePtr frame);
  // Tells `done` (on the bus thread) the IDs of the devices of `peer_id` that other servers
  // hold, each once; none when Redis is not reachable.
  void find_devices(const std::string& peer_id,
                    std::function<void(std::vector<std::string> device_ids)> done);

  // Peer IDs counted by the other live servers at the last refresh (0 without Redis).
  std::size_t other_peers() const { return other_peers_.load(); }
  // Live servers other than this one at the last refresh.
  std::size_t other_servers() const { return other_servers_.load(); }
  const std::string& server_id() const { return server_id_; }

 private:
  using Clock = std::chrono::steady_clock;
  using Job = std::function<void(RedisConnection*)>;  // null connection: Redis is down

  void post(Job job);
  void run_commands();
  void run_subscriber();
  bool connect(std::unique_ptr<RedisConnection>& connection, bool log_changes);
  void wait_backoff(std::chrono::milliseconds& backoff);
  void refresh(RedisConnection& redis);
  // A device of a peer on another server.
  struct RemoteDevice {
    std::string server_id;
    std::string device_id;
  };
  // The devices of `peer_id` on servers other than this one: remembered briefly when any
  // were found, unless `fresh` asks Redis in any case.
  std::vector<RemoteDevice> devices_of(RedisConnection& redis, const std::string& peer_id,
                                       bool fresh);
  void publish(RedisConnection& redis, const std::vector<std::string>& servers,
               const std::string& message);
  void handle_message(std::string_view channel, std::string_view message);
  std::int64_t expiry_ms() const;

  const RedisAddress address_;
  const std::chrono::milliseconds ttl_;
  const Hooks hooks_;
  const std::string server_id_;
  const std::string channel_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;                   // guarded by mutex_
  bool stopping_ = false;                  // guarded by mutex_
  RedisConnection* subscriber_ = nullptr;  // guarded by mutex_; interrupted by stop()

  // Used by the command thread only.
  bool down_logged_ = false;  // the last state logged was "unreachable"
  struct CachedDevices {
    std::vector<RemoteDevice> devices;
    Clock::time_point until;
  };
  std::unordered_map<std::string, CachedDevices> route_cache_;

  std::atomic<std::size_t> other_peers_{0};
  std::atomic<std::size_t> other_servers_{0};
  std::thread commands_;
  std::thread subscriber_thread_;
};

}  // namespace kelvoran::discovery
