#pragma once

#include <chrono>
#include <cstdint>

namespace kelvoran {

// Seconds since the Unix epoch, 0 when the clock reads earlier.
inline int64_t now_seconds() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  return seconds < 0 ? 0 : seconds;
}

}  // namespace kelvoran
