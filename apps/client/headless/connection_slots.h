#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>

namespace kelvoran::headless {

// Counts the open connections (HTTP and WebSocket alike) against a cap. Thread-safe.
class ConnectionSlots : public std::enable_shared_from_this<ConnectionSlots> {
 public:
  explicit ConnectionSlots(std::size_t max) : max_(max) {}

  // One held connection; gives its place back when destroyed. Moves with the connection
  // from the HTTP session into the WebSocket session after an upgrade, and keeps the
  // counter alive, since sessions may end after the listener.
  class Slot {
   public:
    Slot() = default;
    explicit Slot(std::shared_ptr<ConnectionSlots> slots) : slots_(std::move(slots)) {}
    Slot(Slot&&) noexcept = default;
    Slot& operator=(Slot&& other) noexcept {
      if (this != &other) {
        release();
        slots_ = std::move(other.slots_);
      }
      return *this;
    }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { release(); }

    explicit operator bool() const { return slots_ != nullptr; }

   private:
    void release() {
      if (slots_) slots_->open_.fetch_sub(1, std::memory_order_relaxed);
      slots_.reset();
    }
    std::shared_ptr<ConnectionSlots> slots_;
  };

  // An empty slot when the cap is reached.
  Slot try_acquire() {
    std::size_t open = open_.load(std::memory_order_relaxed);
    while (open < max_) {
      if (open_.compare_exchange_weak(open, open + 1, std::memory_order_relaxed)) {
        return Slot(shared_from_this());
      }
    }
    return Slot();
  }

  std::size_t max() const { return max_; }

 private:
  const std::size_t max_;
  std::atomic<std::size_t> open_{0};
};

}  // namespace kelvoran::headless
