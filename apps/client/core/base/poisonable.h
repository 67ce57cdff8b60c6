#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <string>

#include "base/result.h"

namespace kelvoran {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

// A mutex around a value that, like a panicking thread in other languages, is marked
// poisoned when a guard is released while an exception unwinds through its holder.
// Every later lock() then fails with kPoisonedLock for the rest of the process.
template <typename T>
class Poisonable {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_lock_(other.exceptions_at_lock_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_at_lock_) {
        owner_->poisoned_.store(true);
      }
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Poisonable;
    explicit Guard(Poisonable* owner)
        : owner_(owner), lock_(owner->mutex_), exceptions_at_lock_(std::uncaught_exceptions()) {}

    Poisonable* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_lock_;
  };

  template <typename... Args>
  explicit Poisonable(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Poisonable(const Poisonable&) = delete;
  Poisonable& operator=(const Poisonable&) = delete;

  Result<Guard> lock() {
    Guard guard(this);
    if (poisoned_.load()) return fail(kPoisonedLock);
    return Result<Guard>(std::move(guard));
  }

  bool poisoned() const { return poisoned_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;  // guarded by mutex_
};

}  // namespace kelvoran
