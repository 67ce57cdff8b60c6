#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace kelvoran::discovery {

class WebSocketSession;

// The routable connections: those that proved their peer ID. A peer ID may have several
// devices online at once, told apart by their device IDs. Thread-safe.
class PeerRegistry {
 public:
  using SessionPtr = std::shared_ptr<WebSocketSession>;

  // Makes `session` routable as `peer_id`. Answers the sessions it supersedes: earlier
  // connections of the same peer and device (a client that reconnected before its old
  // connection was noticed gone), which are no longer routable once this returns.
  std::vector<SessionPtr> add(const std::string& peer_id, const std::string& device_id,
                              const SessionPtr& session);

  // Forgets `session`; harmless when it was superseded or never added.
  void remove(const std::string& peer_id, const WebSocketSession* session);

  // Every routable device of `peer_id` except `except` (the asking connection).
  std::vector<SessionPtr> devices_of(const std::string& peer_id,
                                     const WebSocketSession* except) const;

  // Distinct peer IDs online.
  std::size_t peer_count() const;

  // Every routable (peer ID, device ID) pair.
  std::vector<std::pair<std::string, std::string>> devices() const;

 private:
  struct Device {
    std::string device_id;
    const WebSocketSession* key;
    std::weak_ptr<WebSocketSession> session;
  };

  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::vector<Device>> peers_;  // guarded by mutex_
};

}  // namespace kelvoran::discovery
