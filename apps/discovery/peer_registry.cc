#include "peer_registry.h"

#include <algorithm>
#include <set>

namespace kelvoran::discovery {

PeerRegistry::Admission PeerRegistry::add(const std::string& peer_id, const std::string& device_id,
                                          const SessionPtr& session,
                                          const std::vector<std::string>& elsewhere) {
  Admission admission;
  std::lock_guard lock(mutex_);
  auto& entries = peers_[peer_id];
  // A device counts once however many servers hold a connection of it.
  std::set<std::string_view> others(elsewhere.begin(), elsewhere.end());
  for (const Entry& entry : entries) others.insert(entry.device_id);
  others.erase(device_id);
  if (others.size() >= kMaxDevicesPerPeer) {
    if (entries.empty()) peers_.erase(peer_id);
    return admission;
  }
  std::erase_if(entries, [&](const Entry& entry) {
    if (entry.device_id != device_id) return false;
    if (auto old = entry.session.lock()) admission.superseded.push_back(std::move(old));
    return true;
  });
  entries.push_back(Entry{device_id, session.get(), session});
  admission.admitted = true;
  return admission;
}

void PeerRegistry::remove(const std::string& peer_id, const WebSocketSession* session) {
  std::lock_guard lock(mutex_);
  auto it = peers_.find(peer_id);
  if (it == peers_.end()) return;
  std::erase_if(it->second, [&](const Entry& entry) { return entry.key == session; });
  if (it->second.empty()) peers_.erase(it);
}

std::vector<PeerRegistry::Device> PeerRegistry::devices_of(const std::string& peer_id,
                                                           const WebSocketSession* except) const {
  std::vector<Device> devices;
  std::lock_guard lock(mutex_);
  auto it = peers_.find(peer_id);
  if (it == peers_.end()) return devices;
  for (const Entry& entry : it->second) {
    if (entry.key == except) continue;
    if (auto session = entry.session.lock()) devices.push_back(Device{entry.device_id, session});
  }
  return devices;
}

PeerRegistry::SessionPtr PeerRegistry::device(const std::string& peer_id,
                                              const std::string& device_id,
                                              const WebSocketSession* except) const {
  std::lock_guard lock(mutex_);
  auto it = peers_.find(peer_id);
  if (it == peers_.end()) return nullptr;
  for (const Entry& entry : it->second) {
    if (entry.device_id == device_id && entry.key != except) return entry.session.lock();
  }
  return nullptr;
}

std::vector<std::pair<std::string, std::string>> PeerRegistry::devices() const {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::lock_guard lock(mutex_);
  for (const auto& [peer_id, entries] : peers_) {
    for (const Entry& entry : entries) pairs.emplace_back(peer_id, entry.device_id);
  }
  return pairs;
}

std::size_t PeerRegistry::peer_count() const {
  std::lock_guard lock(mutex_);
  return peers_.size();
}

}  // namespace kelvoran::discovery
