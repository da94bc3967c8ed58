#include "base/clock.hpp"

#include <gtest/gtest.h>

#include "base/time.hpp"
#include "testing/fake_clock.hpp"

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(NowMs, WallTimeInEpochUnits) {
  orrery_testing::FakeClock clock;
  EXPECT_EQ(now_ms(clock), 1'700'000'000'000u);
  EXPECT_EQ(now_ns(clock), 1'700'000'000'000'000'000u);
  clock.advance(1500us);
  EXPECT_EQ(now_ms(clock), 1'700'000'000'001u);
  EXPECT_EQ(now_ms_signed(clock), 1'700'000'000'001);
  EXPECT_EQ(now_ns(clock), 1'700'000'000'001'500'000u);
}

TEST(NowMs, BeforeTheEpochClampsUnsignedReadings) {
  orrery_testing::FakeClock clock;
  clock.set_wall(std::chrono::system_clock::time_point(-2500ms));
  EXPECT_EQ(now_ms(clock), 0u);
  EXPECT_EQ(now_ns(clock), 0u);
  EXPECT_EQ(now_ms_signed(clock), -2500);
}

TEST(FakeClock, SettingWallTimeLeavesMonotonicTime) {
  orrery_testing::FakeClock clock;
  const auto mono = clock.monotonic_now();
  clock.set_wall(std::chrono::system_clock::time_point(0s));
  EXPECT_EQ(clock.monotonic_now(), mono);
  clock.advance(5s);
  EXPECT_EQ(clock.monotonic_now() - mono, 5s);
  EXPECT_EQ(clock.wall_now().time_since_epoch(), 5s);
}

TEST(SystemClock, ReadsTheProcessClocks) {
  const Clock& clock = system_clock();
  const auto before = std::chrono::system_clock::now();
  const auto wall = clock.wall_now();
  EXPECT_GE(wall, before);
  EXPECT_LT(wall - before, 60s);
  const auto a = clock.monotonic_now();
  EXPECT_GE(clock.monotonic_now(), a);
}

}  // namespace
}  // namespace base
