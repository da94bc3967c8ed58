#include "local_gateway/satellite/brain_hand/serve/gate.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace local_gateway::satellite::brain_hand::serve::gate {
namespace {

using std::chrono::microseconds;

bool registered(std::uint64_t id) {
  const auto ids = observer_ids();
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

TEST(ServeGate, ObserversGetRisingIdsAndReleaseRemovesOnce) {
  auto serve = std::make_shared<int>(7);
  std::weak_ptr<int> serve_alive = serve;
  auto first = observe([](std::string_view) {}, serve, [] { return std::size_t{0}; });
  auto second = observe([](std::string_view) {}, nullptr, [] { return std::size_t{0}; });
  auto third = observe([](std::string_view) {}, nullptr, nullptr);
  serve.reset();
  EXPECT_LT(first->id(), second->id());
  EXPECT_LT(second->id(), third->id());
  EXPECT_FALSE(serve_alive.expired());  // the registry keeps the serve loop alive

  second->release();
  EXPECT_TRUE(second->released());
  EXPECT_FALSE(registered(second->id()));
  // The others stay, in their order.
  const auto ids = observer_ids();
  const auto a = std::find(ids.begin(), ids.end(), first->id());
  const auto b = std::find(ids.begin(), ids.end(), third->id());
  ASSERT_NE(a, ids.end());
  ASSERT_NE(b, ids.end());
  EXPECT_LT(a, b);

  first->release();
  EXPECT_TRUE(serve_alive.expired());
  const std::size_t before = observer_ids().size();
  first->release();  // the second release does nothing
  second->release();
  EXPECT_EQ(observer_ids().size(), before);
  EXPECT_TRUE(registered(third->id()));
  third->release();
  EXPECT_FALSE(registered(third->id()));
}

TEST(ServeGate, NodeTimerDelay) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double ms;
    microseconds want;
  };
  const std::vector<Case> cases = {
      {0.5, microseconds(1000)},       {0, microseconds(1000)},
      {-1, microseconds(1000)},        {nan, microseconds(1000)},
      {inf, microseconds(1000)},       {2147483648.0, microseconds(1000)},
      {1, microseconds(1000)},         {2.5, microseconds(2500)},
      {1.0000004, microseconds(1000)}, {2147483647.0, microseconds(2147483647000LL)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(node_timer_delay(c.ms), c.want) << c.ms;
  }
}

}  // namespace
}  // namespace local_gateway::satellite::brain_hand::serve::gate
