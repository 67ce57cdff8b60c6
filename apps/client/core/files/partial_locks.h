#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kelvoran {

// One mutex per partial file ID, so that calls on one partial never interleave (an append
// racing a finish or a sweep) while calls on different partials run side by side. Entries
// live while someone holds them.
class PartialLocks {
 public:
  class Guard {
   public:
    explicit Guard(std::shared_ptr<std::mutex> mutex) : mutex_(std::move(mutex)), lock_(*mutex_) {}

   private:
    std::shared_ptr<std::mutex> mutex_;  // outlives lock_ (declared first)
    std::unique_lock<std::mutex> lock_;
  };

  Guard lock(const std::string& id) {
    std::shared_ptr<std::mutex> mutex;
    {
      std::lock_guard<std::mutex> guard(registry_mutex_);
      for (auto it = mutexes_.begin(); it != mutexes_.end();) {
        it = it->second.expired() ? mutexes_.erase(it) : std::next(it);
      }
      std::weak_ptr<std::mutex>& slot = mutexes_[id];
      mutex = slot.lock();
      if (!mutex) {
        mutex = std::make_shared<std::mutex>();
        slot = mutex;
      }
    }
    return Guard(std::move(mutex));
  }

 private:
  std::mutex registry_mutex_;
  std::map<std::string, std::weak_ptr<std::mutex>> mutexes_;  // guarded by registry_mutex_
};

}  // namespace kelvoran
