#include "local_gateway/satellite/brain_hand/serve/refusals.hpp"

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "base/js/json.hpp"

namespace local_gateway::satellite::brain_hand::serve::refusals {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(RefusalBook, IntervalsDoubleUpToTwoMinutes) {
  Refusals book;
  const Refusals::Instant t0{};
  const Refused first = book.refused("bhl_a", "forbidden", t0);
  EXPECT_EQ(first.every, seconds(5));
  EXPECT_TRUE(first.changed);
  EXPECT_TRUE(book.waiting("bhl_a", t0 + milliseconds(4999)));
  EXPECT_FALSE(book.waiting("bhl_a", t0 + seconds(5)));
  const Refused same = book.refused("bhl_a", "forbidden", t0 + seconds(6));
  EXPECT_EQ(same.every, seconds(10));
  EXPECT_FALSE(same.changed);
  const Refused other = book.refused("bhl_a", "gone", t0 + seconds(17));
  EXPECT_EQ(other.every, seconds(20));
  EXPECT_TRUE(other.changed);
  std::vector<long> intervals;
  for (int i = 0; i < 4; ++i) {
    intervals.push_back(static_cast<long>(
        std::chrono::duration_cast<seconds>(book.refused("bhl_a", "gone", t0).every).count()));
  }
  EXPECT_EQ(intervals, (std::vector<long>{40, 80, 120, 120}));
  EXPECT_TRUE(book.answered("bhl_a"));
  EXPECT_FALSE(book.waiting("bhl_a", t0));
  EXPECT_FALSE(book.answered("bhl_a"));
}

TEST(RefusalBook, RetainKeepsOnlyOwnedLeases) {
  Refusals book;
  const Refusals::Instant t0{};
  book.refused("bhl_a", "x", t0);
  book.refused("bhl_b", "x", t0);
  book.refused("undefined", "x", t0);
  const std::vector<base::js::JsValue> leases = {
      *base::js::parse(R"({"leaseId":"bhl_a"})"),
      *base::js::parse(R"({"other":"bhl_b"})"),
      base::js::JsValue("bhl_b"),
  };
  book.retain(leases);
  EXPECT_EQ(book.size(), 1U);
  EXPECT_TRUE(book.waiting("bhl_a", t0));
  EXPECT_FALSE(book.waiting("undefined", t0));
}

}  // namespace
}  // namespace local_gateway::satellite::brain_hand::serve::refusals
