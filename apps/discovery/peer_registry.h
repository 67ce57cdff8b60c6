#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace kelvoran::discovery {

class WebSocketSession;

// Devices one peer ID may have online at once, across the whole network: each device costs
// every connect-to-peer and fanned-out signal for that peer one frame more.
inline constexpr std::size_t kMaxDevicesPerPeer = 8;

// The routable connections: those that proved their peer ID. A peer ID may have several
// devices online at once, told apart by their device IDs. Thread-safe.
class PeerRegistry {
 public:
  using SessionPtr = std::shared_ptr<WebSocketSession>;

  struct Device {
    std::string device_id;
    SessionPtr session;
  };

  // What add() decided: refused (the peer has kMaxDevicesPerPeer other devices online), or
  // admitted with the connections it supersedes.
  struct Admission {
    bool admitted = false;
    std::vector<SessionPtr> superseded;
  };

  // Makes `session` routable as `peer_id` unless that would exceed kMaxDevicesPerPeer,
  // counting this server's devices and `elsewhere` (device IDs of the peer that other
  // servers hold). An earlier connection of the same peer and device (a client that
  // reconnected before its old connection was noticed gone) is superseded: no longer
  // routable once this returns.
  Admission add(const std::string& peer_id, const std::string& device_id, const SessionPtr& session,
                const std::vector<std::string>& elsewhere = {});

  // Forgets `session`; harmless when it was superseded or never added.
  void remove(const std::string& peer_id, const WebSocketSession* session);

  // Every routable device of `peer_id` except `except` (the asking connection).
  std::vector<Device> devices_of(const std::string& peer_id, const WebSocketSession* except) const;

  // The device `device_id` of `peer_id` unless it is `except`; null when not online here.
  SessionPtr device(const std::string& peer_id, const std::string& device_id,
                    const WebSocketSession* except) const;

  // Distinct peer IDs online.
  std::size_t peer_count() const;

  // Every routable (peer ID, device ID) pair.
  std::vector<std::pair<std::string, std::string>> devices() const;

 private:
  struct Entry {
    std::string device_id;
    const WebSocketSession* key;
    std::weak_ptr<WebSocketSession> session;
  };

  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::vector<Entry>> peers_;  // guarded by mutex_
};

}  // namespace kelvoran::discovery
