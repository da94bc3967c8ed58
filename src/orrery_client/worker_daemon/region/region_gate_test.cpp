#include "orrery_client/worker_daemon/region/region_gate.hpp"

#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "region_gate/gate.hpp"
#include "region_gate/policy/proxy.hpp"
#include "testing/fake_clock.hpp"
#include "testing/fake_egress_source.hpp"
#include "testing/temp_home.hpp"

namespace orrery_client::worker_daemon::region {
namespace {

namespace gate = region_gate::gate;

// Starts gates over the fake egress source and clock, with their lines collected.
class RegionGateThread : public ::testing::Test {
protected:
  RegionGate::Started start(std::string_view cloud,
                            std::optional<RegionHint> hint,
                            std::chrono::milliseconds tick = kTickInterval) {
    auto factory = [this](const std::filesystem::path& state_file,
                          const region_gate::policy::EgressRoute& route, const std::string& base) {
      gate::GateConfig config = gate::GateConfig::defaults();
      config.state_path = state_file;
      config.route = route;
      gate::GateHooks hooks;
      hooks.clock = clock_;
      hooks.fingerprint = [] { return std::string("fingerprint"); };
      hooks.cloud_endpoint = [base] { return std::optional<std::string>(base); };
      hooks.sleeper = std::make_shared<gate::TimerSleeper>();
      hooks.suspended = [] { return std::int64_t{0}; };
      bases_.push_back(base);
      return gate::BrainRegionGate::create({source_}, config, hooks);
    };
    return RegionGate::start(cloud, home_.root().string(), std::move(hint), factory, tick,
                             [this](const std::string& line) {
                               std::lock_guard lock(mutex_);
                               lines_.push_back(line);
                             });
  }

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  orrery_testing::TempHome home_;
  std::shared_ptr<orrery_testing::FakeClock> clock_ = std::make_shared<orrery_testing::FakeClock>();
  std::shared_ptr<orrery_testing::FakeEgressSource> source_ =
      std::make_shared<orrery_testing::FakeEgressSource>();
  std::vector<std::string> bases_;
  std::mutex mutex_;  // guards lines_
  std::vector<std::string> lines_;
};

TEST_F(RegionGateThread, LoopbackAuthorityStartsNothing) {
  for (const std::string_view cloud : {"http://127.0.0.1:8080", "http://localhost/"}) {
    SCOPED_TRACE(cloud);
    const auto started = start(cloud, std::nullopt);
    EXPECT_EQ(started.gate, nullptr);
    EXPECT_FALSE(started.error.has_value());
  }
  EXPECT_TRUE(bases_.empty());
  EXPECT_FALSE(std::filesystem::exists(home_.root() / kStateFile));
}

TEST_F(RegionGateThread, FirstCheckRunsBeforeStartReturnsAndItsLineIsPrinted) {
  const auto started = start("https://cloud.example.test//", std::nullopt);
  ASSERT_NE(started.gate, nullptr) << started.error.value_or("");
  EXPECT_EQ(bases_, std::vector<std::string>{"https://cloud.example.test"});
  EXPECT_GE(source_->calls(), 1u);
  const auto printed = lines();
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_TRUE(printed[0].starts_with("[worker] brain.region_admission verdict_changed: allowed US"))
      << printed[0];
  EXPECT_EQ(started.gate->report().prop("verdict")->to_js_string(), "allowed");
}

TEST_F(RegionGateThread, AHintEqualToTheFirstVerdictSilencesItOnce) {
  // A refused region: its verdict carries a reason, so a hint can repeat all three.
  source_->set_fallback(orrery_testing::FakeEgressSource::answer("KP", "203.0.113.9"));
  const auto first = start("https://cloud.example.test", std::nullopt);
  ASSERT_NE(first.gate, nullptr);
  const nlohmann::json report = first.gate->gate()->report().to_json();
  const RegionHint hint{report.value("verdict", ""), report.value("country", ""),
                        report.value("reason", "")};
  std::filesystem::remove(home_.root() / kStateFile);
  {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
  const auto second = start("https://cloud.example.test", hint);
  ASSERT_NE(second.gate, nullptr);
  EXPECT_TRUE(lines().empty());
  second.gate->gate()->emit(region_gate::events::GateEvent::network_change("2026-01-01T00:00:00Z"));
  EXPECT_EQ(lines(), std::vector<std::string>{"[worker] brain.region_admission network_change"});
}

TEST(RegionEventLine, OnlyThreeEventsHaveALine) {
  struct Case {
    std::string_view event;
    std::optional<std::string> line;
  };
  const Case cases[] = {
      {R"({"kind":"region_admission","event":"verdict_changed"})",
       "[worker] region_admission verdict_changed"},
      {R"({"kind":"region_admission","event":"request_refused","verdict":"blocked","country":"XX",)"
       R"("reason":"unsupported_region","listVersion":"v3"})",
       "[worker] region_admission request_refused: blocked XX (unsupported_region) list=v3"},
      {R"({"kind":"region_admission","event":"network_change","verdict":"","country":7})",
       "[worker] region_admission network_change"},
      {R"({"kind":"region_admission","event":"check_started"})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    EXPECT_EQ(event_line(nlohmann::json::parse(c.event)), c.line);
  }
}

TEST(RegionHintValue, CountsOnlyWhenAllThreeAreStrings) {
  const base::js::JsValue number_country = base::js::JsValue(
      base::js::JsObject{{{"verdict", "allowed"}, {"country", 7}, {"reason", ""}}});
  EXPECT_FALSE(RegionHint::from_value(&number_country).has_value());
  EXPECT_FALSE(RegionHint::from_value(nullptr).has_value());
}

}  // namespace
}  // namespace orrery_client::worker_daemon::region
