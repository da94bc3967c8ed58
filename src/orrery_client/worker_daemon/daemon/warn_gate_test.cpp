#include "orrery_client/worker_daemon/daemon/warn_gate.hpp"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "testing/fake_clock.hpp"

namespace orrery_client::worker_daemon::daemon {
namespace {

TEST(WarnGate, OncePerKeyEveryMinute) {
  struct Step {
    std::string_view key;
    std::int64_t advance_ms;  // before the warning
    bool reset_first;
    bool printed;
  };
  struct Case {
    std::string_view name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"59,999 ms apart", {{"a", 0, false, true}, {"a", 59999, false, false}}},
      {"60,000 ms apart", {{"a", 0, false, true}, {"a", 60000, false, true}}},
      {"reset in between", {{"a", 0, false, true}, {"a", 1, true, true}, {"a", 1, false, false}}},
      {"keys apart", {{"a", 0, false, true}, {"b", 1, false, true}, {"a", 1, false, false}}},
      {"the window moves with each print",
       {{"a", 0, false, true}, {"a", 60000, false, true}, {"a", 59999, false, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orrery_testing::FakeClock clock;
    clock.set_wall(std::chrono::system_clock::time_point(std::chrono::hours(1000)));
    std::vector<std::string> lines;
    WarnGate gate(clock, [&](std::string_view line) { lines.emplace_back(line); });
    for (const Step& step : c.steps) {
      clock.advance(std::chrono::milliseconds(step.advance_ms));
      if (step.reset_first) {
        gate.reset_warn(step.key);
      }
      const std::size_t before = lines.size();
      gate.warn_once(step.key, std::string("warning ") + std::string(step.key));
      EXPECT_EQ(lines.size() > before, step.printed) << step.key;
    }
  }
}

}  // namespace
}  // namespace orrery_client::worker_daemon::daemon
