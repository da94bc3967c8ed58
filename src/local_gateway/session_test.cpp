#include "local_gateway/session.hpp"

#include <gtest/gtest.h>

namespace local_gateway::session {
namespace {

TEST(LiveSession, RotationReplacesAndEmptyIsIgnored) {
  const auto live = LiveSession::create();
  EXPECT_EQ(live->rotated(), std::nullopt);
  EXPECT_EQ(live->current("configured"), "configured");
  live->rotate("newer");
  EXPECT_EQ(live->current("configured"), "newer");
  live->rotate("");
  EXPECT_EQ(live->rotated(), "newer");
  EXPECT_EQ(current(live.get(), "configured"), "newer");
  EXPECT_EQ(current(nullptr, ""), "");
  EXPECT_EQ(current(nullptr, "configured"), "configured");
}

TEST(SystemClock, EpochMillisecondsTruncate) {
  using std::chrono::system_clock;
  const auto at = system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
      std::chrono::seconds(1'700'000'000) + std::chrono::microseconds(999'999)));
  EXPECT_EQ(epoch_ms(at), 1'700'000'000'999u);
  EXPECT_EQ(epoch_ms(system_clock::time_point(std::chrono::seconds(-5))), 0u);
  EXPECT_GT(session::system_clock(), 1'700'000'000'000u);
}

}  // namespace
}  // namespace local_gateway::session
