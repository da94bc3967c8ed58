#include "orrery_client/worker_daemon/lanes/pool.hpp"

#include <gtest/gtest.h>

namespace orrery_client::worker_daemon::lanes {
namespace {

Policy policy_of(std::int64_t min,
                 std::int64_t normal,
                 std::int64_t max,
                 std::optional<std::int64_t> entitlement,
                 std::optional<std::int64_t> device) {
  Policy p;
  p.min_capacity = min;
  p.normal_capacity = normal;
  p.max_capacity = max;
  p.provider_entitlement_max = entitlement;
  p.device_resource_max = device;
  p.scale_step = 2;
  p.target_utilization = 0.75;
  p.scale_up_queue_age = 1000;
  p.scale_down_idle_window = 600000;
  p.cooldown = 120000;
  return p;
}

TEST(LaneBounds, EffectiveMaximumNamesWhatBindsIt) {
  struct Case {
    std::string_view name;
    Policy policy;
    std::int64_t effective;
    std::vector<std::string> missing;
    std::vector<std::string> binding;
    bool below_minimum;
  };
  const Case cases[] = {
      {"normal caps an unknown device",
       policy_of(1, 2, 4, 3, std::nullopt),
       2,
       {"deviceResourceMax"},
       {},
       false},
      {"outside caps above the policy", policy_of(1, 2, 4, 9, 8), 4, {}, {"maxCapacity"}, false},
      {"entitlement binds", policy_of(1, 2, 4, 3, 8), 3, {}, {"providerEntitlementMax"}, false},
      {"both bind",
       policy_of(1, 2, 4, 3, 3),
       3,
       {},
       {"providerEntitlementMax", "deviceResourceMax"},
       false},
      {"negative is stored as zero",
       policy_of(1, 2, 4, -2, 5),
       0,
       {},
       {"providerEntitlementMax"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bounds b = effective_max(c.policy);
    EXPECT_EQ(b.effective, c.effective);
    EXPECT_EQ(b.missing, c.missing);
    EXPECT_EQ(b.binding, c.binding);
    EXPECT_EQ(b.below_minimum, c.below_minimum);
  }
}

TEST(LanePool, GrowthHoldsAtTheCeilingWithItsReason) {
  Pool pool = Pool::create(policy_of(1, 2, 4, 3, std::nullopt));
  ASSERT_EQ(pool.desired, 2);
  ASSERT_TRUE(pool.admit(0).has_value());
  ASSERT_TRUE(pool.admit(0).has_value());
  const ScaleDecision d = pool.evaluate(1000);
  EXPECT_EQ(d.action, kHold);
  EXPECT_EQ(d.reason, "at effectiveMax 2 — unknown external caps: deviceResourceMax");
}

TEST(LanePool, UtilizationAndQueueAgeGrowWithTheirReasons) {
  Policy p = policy_of(1, 2, 8, 8, 8);
  p.target_utilization = 0.5;
  Pool busy = Pool::create(p);
  ASSERT_TRUE(busy.admit(0).has_value());
  const ScaleDecision grown = busy.evaluate(0);
  EXPECT_EQ(grown.action, kScaleUp);
  EXPECT_EQ(grown.reason, "utilization 0.50 >= target 0.5");
  EXPECT_EQ(grown.from, 2);
  EXPECT_EQ(grown.to, 4);
  EXPECT_EQ(scale_line(grown), "[worker] lanes 2 → 4 (utilization 0.50 >= target 0.5)");

  Pool queued = Pool::create(policy_of(1, 2, 8, 8, 8));
  queued.queued_since = 100;
  const ScaleDecision aged = queued.evaluate(1334.5);
  EXPECT_EQ(aged.reason, "oldest queued work has waited 1235ms (>= 1000ms)");
  // Within the cooldown nothing changes again.
  EXPECT_EQ(queued.evaluate(2000).reason, "cooldown has not elapsed since the last scale");
}

TEST(LanePool, SetDesiredKeepsTheFloorAndDrainsRunningSlots) {
  Pool pool = Pool::create(policy_of(2, 4, 8, 8, 8));
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(pool.admit(0).has_value());
  }
  pool.release(3);
  EXPECT_FALSE(pool.set_desired(4, "same", 5).has_value());
  EXPECT_FALSE(pool.last_scale_at.has_value());
  const auto down = pool.set_desired(0, "down", 10);
  ASSERT_TRUE(down.has_value());
  EXPECT_EQ(down->to, 2);  // the floor min(effective, minCapacity)
  EXPECT_EQ(scale_line(*down),
            "[worker] lanes 4 → 2 (down) — running lanes drain, none are interrupted");
  const std::vector<std::pair<std::int64_t, SlotState>> expected = {
      {0, SlotState::Running}, {1, SlotState::Running}, {2, SlotState::Draining}};
  EXPECT_EQ(pool.slots, expected);
  pool.release(2);
  EXPECT_EQ(pool.slots.size(), 2u);
  EXPECT_FALSE(pool.admit(20).has_value());
  EXPECT_EQ(pool.queued_since, 20);
}

TEST(LanePool, ZeroDesiredStartsNothingAndStartsNoQueueClock) {
  Pool pool = Pool::create(policy_of(0, 0, 4, 4, 4));
  ASSERT_EQ(pool.desired, 0);
  EXPECT_FALSE(pool.admit(5).has_value());
  EXPECT_FALSE(pool.queued_since.has_value());
}

TEST(LanePool, PressureShrinksOnceAndBlocksGrowthForTheCooldown) {
  Pool pool = Pool::create(policy_of(1, 4, 8, 8, 8));
  const auto first = pool.note_pressure("rate_limited", 1000);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->to, 2);
  EXPECT_EQ(first->reason, "pressure:rate_limited");
  EXPECT_FALSE(pool.note_pressure("rate_limited", 2000).has_value());
  EXPECT_EQ(pool.desired, 2);
  EXPECT_EQ(pool.pressure_at, 2000);
  EXPECT_EQ(pool.evaluate(2000 + 119999).reason,
            "pressure:rate_limited — growth blocked for the cooldown");
}

TEST(LanePressure, RulesMatchTheLowerCasedTextInOrder) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> name;
  };
  const Case cases[] = {
      {"HTTP 429 from upstream", "rate_limited"},
      {"Billing problem", "quota_exhausted"},
      {"You exceeded your current quota", "quota_exhausted"},
      {"weekly usage limit reached", "quota_exhausted"},
      {"spawn codex ENOENT", "resource_pressure"},
      {"child process exited with 1", "crash"},
      {"x4290", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(pressure_from_failure(c.text), c.name);
  }
}

}  // namespace
}  // namespace orrery_client::worker_daemon::lanes
