// The count of refused frames over time that decides when a flooding connection is closed.
#include "refusal_window.h"

#include <gtest/gtest.h>

namespace kelvoran::discovery {
namespace {

using namespace std::chrono_literals;

// Feeds refusals `spacing` apart; answers after how many the window reported a flood
// (0 when it never did within `count`).
std::size_t refusals_until_flood(RefusalWindow& window, std::chrono::microseconds spacing,
                                 std::size_t count) {
  RefusalWindow::Clock::time_point now{};
  for (std::size_t i = 1; i <= count; ++i, now += spacing) {
    if (window.refuse(now)) return i;
  }
  return 0;
}

TEST(RefusalWindowTest, FloodsWhenTheLimitFallsWithinTheWindow) {
  struct Case {
    std::chrono::microseconds spacing;
    std::size_t flood_at;
  };
  const Case cases[] = {
      {100us, 1000},    // a fast flood: at the 1,000th refusal
      {10010us, 1000},  // 1,000 refusals span 9.99999 s
      {10011us, 0},     // they span just over 10 s: never, however long it goes on
      {20000us, 0},
  };
  for (const auto& c : cases) {
    RefusalWindow window(1000, 10s);
    EXPECT_EQ(refusals_until_flood(window, c.spacing, 5000), c.flood_at) << c.spacing.count();
  }
}

TEST(RefusalWindowTest, SlowRefusalsAreForgottenAndABurstLaterStillCounts) {
  RefusalWindow window(3, 1s);
  RefusalWindow::Clock::time_point t{};
  EXPECT_FALSE(window.refuse(t));
  EXPECT_FALSE(window.refuse(t + 2s));
  EXPECT_FALSE(window.refuse(t + 4s));
  EXPECT_FALSE(window.refuse(t + 6s));
  EXPECT_FALSE(window.refuse(t + 9s));
  EXPECT_FALSE(window.refuse(t + 9500ms));
  EXPECT_TRUE(window.refuse(t + 9900ms));
}

}  // namespace
}  // namespace kelvoran::discovery
