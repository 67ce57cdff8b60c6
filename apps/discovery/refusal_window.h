#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

namespace kelvoran::discovery {

// Remembers when a connection's frames were refused and tells when `limit` of them fell
// within `window`. A flood that sometimes gets a frame through (the rate limiter admits one
// whenever a token refills) still counts: nothing but time forgets a refusal.
//
// The last `limit` refusal times live in a ring allocated at the first refusal, so the
// connections that never exceed their rate pay nothing for it. Not thread-safe; each
// connection owns one and uses it on its own strand.
class RefusalWindow {
 public:
  using Clock = std::chrono::steady_clock;

  // REQUIRES: limit >= 1.
  RefusalWindow(std::size_t limit, Clock::duration window) : limit_(limit), window_(window) {}

  // Records a refusal at `now`; true when it makes `limit` refusals within the window.
  bool refuse(Clock::time_point now) {
    if (!times_) times_ = std::make_unique<Clock::time_point[]>(limit_);
    times_[next_] = now;
    next_ = (next_ + 1) % limit_;
    if (recorded_ < limit_) ++recorded_;
    // With the ring full, the slot written next holds the oldest of the last `limit`.
    return recorded_ == limit_ && now - times_[next_] < window_;
  }

 private:
  std::size_t limit_;
  Clock::duration window_;
  std::unique_ptr<Clock::time_point[]> times_;
  std::size_t next_ = 0;
  std::size_t recorded_ = 0;
};

}  // namespace kelvoran::discovery
