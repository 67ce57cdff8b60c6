#include "peer_registry.h"

#include <algorithm>

namespace kelvoran::discovery {

std::vector<PeerRegistry::SessionPtr> PeerRegistry::add(const std::string& peer_id,
                                                        const std::string& device_id,
                                                        const SessionPtr& session) {
  std::vector<SessionPtr> superseded;
  std::lock_guard lock(mutex_);
  auto& devices = peers_[peer_id];
  std::erase_if(devices, [&](const Device& device) {
    if (device.device_id != device_id) return false;
    if (auto old = device.session.lock()) superseded.push_back(std::move(old));
    return true;
  });
  devices.push_back(Device{device_id, session.get(), session});
  return superseded;
}

void PeerRegistry::remove(const std::string& peer_id, const WebSocketSession* session) {
  std::lock_guard lock(mutex_);
  auto it = peers_.find(peer_id);
  if (it == peers_.end()) return;
  std::erase_if(it->second, [&](const Device& device) { return device.key == session; });
  if (it->second.empty()) peers_.erase(it);
}

std::vector<PeerRegistry::SessionPtr> PeerRegistry::devices_of(
    const std::string& peer_id, const WebSocketSession* except) const {
  std::vector<SessionPtr> sessions;
  std::lock_guard lock(mutex_);
  auto it = peers_.find(peer_id);
  if (it == peers_.end()) return sessions;
  for (const Device& device : it->second) {
    if (device.key == except) continue;
    if (auto session = device.session.lock()) sessions.push_back(std::move(session));
  }
  return sessions;
}

std::vector<std::pair<std::string, std::string>> PeerRegistry::devices() const {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::lock_guard lock(mutex_);
  for (const auto& [peer_id, devices] : peers_) {
    for (const Device& device : devices) pairs.emplace_back(peer_id, device.device_id);
  }
  return pairs;
}

std::size_t PeerRegistry::peer_count() const {
  std::lock_guard lock(mutex_);
  return peers_.size();
}

}  // namespace kelvoran::discovery
