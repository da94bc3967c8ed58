// The daemon's main routine in process: a driver runs `daemon::run` with a scripted plan,
// scripted lane bodies and readiness, against the fake Cloud.

#include "orrery_client/worker_daemon/daemon/run.hpp"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "base/js/json.hpp"
#include "orrery_client/worker_daemon/daemon/daemon.hpp"
#include "orrery_client/worker_daemon/daemon/lane.hpp"
#include "orrery_client/worker_daemon/daemon/ports.hpp"
#include "orrery_client/worker_daemon/daemon/startup_plan.hpp"
#include "orrery_client/worker_daemon/daemon/ticker.hpp"
#include "testing/fake_clock.hpp"
#include "testing/fake_cloud.hpp"
#include "testing/fake_cloud_worker.hpp"
#include "testing/temp_home.hpp"

namespace orrery_client::worker_daemon::daemon {
namespace {

using base::js::JsValue;

constexpr std::string_view kDriverNode = "wn_d1";

// A plan whose settle step sees a stop signal arrive.
class SignalledPlan final : public StartupPlan {
public:
  std::string cloud() const override { return "http://127.0.0.1:9"; }
  std::string node_id() const override { return std::string(kDriverNode); }
  std::optional<std::string> credential() const override { return std::nullopt; }
  std::string control_reason() const override { return "no control target"; }
  std::variant<PlanSettled, PlanExit, PlanFallBack> settle() override {
    shutdown_flag().store(true);
    return PlanSettled{{"status line"}, "wn_d1", "/home", "codex"};
  }
  std::expected<JsValue, std::string> validate_quota(const JsValue& answer) override {
    return answer;
  }
  std::expected<std::string, std::string> lane_runtime(const std::optional<JsValue>&) override {
    ADD_FAILURE() << "the plan went on after the signal";
    return "lanes";
  }
  std::optional<std::string> commit_quota(const JsValue&) override { return std::nullopt; }
  std::variant<JsValue, PlanExit, PlanFallBack> snapshot() override { return PlanFallBack{}; }
};

// Scripted services: a plan (or none), a snapshot as the start-up facts, a readiness outcome
// and a lane body.
class DriverPorts final : public Ports {
public:
  std::function<std::unique_ptr<StartupPlan>()> make_plan;
  std::function<void()> on_facts;
  JsValue snapshot;
  GateOutcome gate;
  std::function<void(Lane&)> body = [](Lane&) {};
  std::atomic<int> facts_reads{0};

  std::unique_ptr<StartupPlan> plan(const orrery_cli::Env&,
                                    const orrery_cli::args::Args&,
                                    std::string_view) override {
    return make_plan ? make_plan() : nullptr;
  }
  FactsResult read_facts(const orrery_cli::Env&) override {
    ++facts_reads;
    if (on_facts) {
      on_facts();
    }
    return FactsResult{snapshot, std::nullopt, std::nullopt};
  }
  GateOutcome ensure_provider_ready(Daemon&) override { return gate; }
  void start_background_unverified_recovery(Daemon&, std::string_view reason) override {
    recoveries.push_back(std::string(reason));
  }
  std::vector<std::string> recoveries;
  void lane_body(Lane& lane) override { body(lane); }
};

// The start-up snapshot of a local Worker against `cloud` with a lane pool of two lanes that
// may grow to four, without cooldown.
JsValue driver_snapshot(const std::string& cloud, int max_lanes) {
  auto parsed = base::js::parse(
      R"({"cloud":")" + cloud + R"(","nodeId":"wn_d1","mode":"local","opts":{"bin":"codex"},)" +
      R"("providerConnection":{"connectionId":"conn_d","providerId":"codex-cli"},)" +
      R"("heartbeatDeviceName":"driver","lanes":{"policy":{"minCapacity":2,"normalCapacity":2,)" +
      R"("maxCapacity":)" + std::to_string(max_lanes) +
      R"(,"scaleStep":2,"targetUtilization":0.75,"scaleUpQueueAge":1e12,)" +
      R"("scaleDownIdleWindow":1e12,"cooldown":0,"providerEntitlementMax":)" +
      std::to_string(max_lanes) + R"(,"deviceResourceMax":)" + std::to_string(max_lanes) +
      R"(},"desired":2}})");
  return std::move(*parsed);
}

// `base` with the member at `path` set to `value` (intermediate objects must exist).
JsValue with_member(JsValue base, std::vector<std::string_view> path, JsValue value) {
  JsValue* at = &base;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    at = at->get_if<base::js::JsObject>()->get(path[i]);
  }
  at->get_if<base::js::JsObject>()->set(path.back(), std::move(value));
  return base;
}

class DaemonDriver : public ::testing::Test {
protected:
  void SetUp() override {
    shutdown_flag().store(false);
    exit_failure_flag().store(false);
    ports_.snapshot = driver_snapshot(cloud_.base_url(), 4);
  }
  void TearDown() override { shutdown_flag().store(false); }

  orrery_cli::Env env(std::string interval) const {
    orrery_cli::Env out;
    out.args = {"start", "--interval", std::move(interval)};
    out.set_var("HOME", home_.home().string());
    out.set_var("ORRERY_WORKER_HOME", home_.path("worker").string());
    out.set_var("ORRERY_BRBASE_PORT", std::to_string(cloud_.port()));
    return out;
  }

  int run_daemon(const std::string& interval) {
    return run(env(interval), 2, ports_, clock_,
               StopWaits{std::chrono::milliseconds(500), std::chrono::milliseconds(5),
                         std::chrono::milliseconds(5)});
  }

  orrery_testing::TempHome home_;
  orrery_testing::FakeCloud cloud_;
  orrery_testing::FakeWorkerCloud worker_{cloud_, std::string(kDriverNode)};
  orrery_testing::FakeClock clock_;
  DriverPorts ports_;
};

TEST_F(DaemonDriver, StopSignalDuringThePlanExits143AndOneDuringTheFactsExitsZero) {
  ports_.make_plan = [] { return std::make_unique<SignalledPlan>(); };
  testing::internal::CaptureStdout();
  EXPECT_EQ(run_daemon("100"), 143);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("status line\n[worker] serving tasks + leader instructions for wn_d1 from "
                     "/home · provider=local:codex (Ctrl+C to stop)\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(ports_.facts_reads, 0);

  shutdown_flag().store(false);
  ports_.make_plan = nullptr;
  ports_.on_facts = [] { shutdown_flag().store(true); };
  EXPECT_EQ(run_daemon("100"), 0);
  EXPECT_TRUE(worker_.heartbeats().empty());
}

TEST_F(DaemonDriver, BusyLanesScaleUpAndPressureDrainsTheNewSlots) {
  std::promise<std::pair<std::int64_t, std::vector<std::pair<std::int64_t, lanes::SlotState>>>>
      after_pressure;
  ports_.body = [&](Lane& lane) {
    if (lane.slot == 2) {
      (void)lane.settle(
          UnitOutcome{std::nullopt, "HTTP 429 Too Many Requests", std::nullopt, false, false});
      std::lock_guard lock(lane.daemon->pool_mutex);
      after_pressure.set_value({lane.daemon->pool.desired, lane.daemon->pool.slots});
      return;
    }
    if (lane.slot == 0) {
      (void)lane.settle(UnitOutcome{std::nullopt, std::nullopt, std::nullopt, true, true});
    }
    while (!lane.daemon->stopping()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  };
  testing::internal::CaptureStdout();
  std::future<int> status = std::async(std::launch::async, [&] { return run_daemon("50"); });
  auto seen = after_pressure.get_future();
  ASSERT_EQ(seen.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  shutdown_flag().store(true);
  EXPECT_EQ(status.get(), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[worker] lanes 2 → 4 (utilization 1.00 >= target 0.75)\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("[worker] lanes 4 → 2 (pressure:rate_limited) — running lanes drain, none "
                     "are interrupted\n"),
            std::string::npos)
      << out;
  const auto [desired, slots] = seen.get();
  EXPECT_EQ(desired, 2);
  const auto slot2 =
      std::find_if(slots.begin(), slots.end(), [](const auto& s) { return s.first == 2; });
  ASSERT_NE(slot2, slots.end());
  EXPECT_EQ(slot2->second, lanes::SlotState::Draining);
  EXPECT_EQ(worker_.heartbeats().back().body, R"({"status":"offline"})");
}

TEST_F(DaemonDriver, LaneHandBackEndsTheLoopPromptlyWithEveryLaneJoined) {
  std::atomic<int> ended{0};
  std::atomic<std::int64_t> handed_back_at{0};
  const auto steady_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  ports_.snapshot = driver_snapshot(cloud_.base_url(), 2);
  ports_.body = [&](Lane& lane) {
    if (lane.slot == 0) {
      (void)lane.settle(UnitOutcome{std::nullopt, std::nullopt, std::nullopt, true, true});
      // Long enough for the supervisor to be waiting between ticks.
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      handed_back_at = steady_ms();
      lane.daemon->hand_back("a lane met a state it does not carry");
    } else {
      while (!lane.daemon->stopping()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      lane.daemon->hand_back("a second reason");
    }
    ++ended;
  };
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_daemon("60000"), 1);
  const auto returned_at = steady_ms();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ended, 2);
  // One poll slice (50 ms) to notice, then the lanes' own short ends.
  EXPECT_LT(returned_at - handed_back_at, 100);
  EXPECT_NE(err.find(hand_back_line("a lane met a state it does not carry")), std::string::npos)
      << err;
  EXPECT_EQ(err.find("a second reason"), std::string::npos);
}

TEST_F(DaemonDriver, SnapshotsTheDaemonDoesNotCarryAreHandedBack) {
  struct Case {
    std::string_view name;
    std::vector<std::string_view> path;
    JsValue value;
    std::string_view reason;  // empty: the snapshot is carried
  };
  const Case cases[] = {
      {"no node", {"nodeId"}, JsValue(""), "the startup reached no Worker node"},
      {"a capitalised mode", {"mode"}, JsValue("Local"), "provider mode Local"},
      {"a Claude seat",
       {"dedicatedClaudePersonal"},
       JsValue(true),
       "Claude seat facts the port does not read"},
      {"a Codex seat without binding",
       {"dedicatedCodexPersonal"},
       JsValue(true),
       "a Codex seat binding the port does not read"},
      {"a zero API health cadence",
       {"apiHealthProbe"},
       JsValue(true),
       "an API health cadence the port does not read"},
      {"a fractional capacity",
       {"lanes", "policy", "maxCapacity"},
       JsValue(4.5),
       "a lane policy the port does not read"},
      {"a pool one lane off",
       {"lanes", "desired"},
       JsValue(3),
       "a lane pool the port does not rebuild"},
      {"a region gate for loopback",
       {"brainRegionGate"},
       JsValue(true),
       "a Derod region gate for a loopback Authority"},
      {"an unknown entitlement",
       {"lanes", "policy", "providerEntitlementMax"},
       JsValue(nullptr),
       ""},
      {"API health as a string", {"apiHealthProbe"}, JsValue("true"), ""},
  };
  const JsValue base = driver_snapshot(cloud_.base_url(), 4);
  // A carried snapshot meets a readiness gate that stops the daemon at its first tick.
  ports_.gate = GateOutcome{GateOutcome::Kind::Stop, {}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ports_.snapshot = with_member(base, c.path, c.value);
    std::atomic<int> lanes_run{0};
    ports_.body = [&](Lane&) { ++lanes_run; };
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_daemon("50"), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.reason.empty()) {
      EXPECT_EQ(err.find("does not carry this state"), std::string::npos) << err;
    } else {
      EXPECT_NE(err.find(hand_back_line(c.reason)), std::string::npos) << err;
    }
    EXPECT_EQ(lanes_run, 0);
  }
  EXPECT_TRUE(worker_.heartbeats().empty());
}

TEST(DaemonCommandLine, TickPeriodAndProgramName) {
  struct PeriodCase {
    std::optional<std::string> interval;
    std::int64_t ms;
  };
  const PeriodCase periods[] = {
      {std::nullopt, 1500}, {"0", 1},       {"-5", 1},  {"abc", 1},
      {"3000000000", 1},    {"250.9", 250}, {"50", 50}, {"2147483647", 2147483647},
  };
  for (const PeriodCase& c : periods) {
    SCOPED_TRACE(c.interval.value_or("(absent)"));
    EXPECT_EQ(tick_period(c.interval).count(), c.ms);
  }
  struct NameCase {
    std::string_view path;
    std::string_view name;
  };
  const NameCase names[] = {
      {"/opt/bin/Codex.EXE", "codex"},
      {"C:\\tools\\codex.exe", "codex"},
      {"codex-nightly", "codex-nightly"},
      {"/usr/bin/claude", "claude"},
  };
  for (const NameCase& c : names) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(bin_name(c.path), c.name);
  }
}

TEST_F(DaemonDriver, CancelledClaimIsProvedCleanOnlyWhenNoLaneRuns) {
  struct Case {
    std::string_view name;
    std::string answer;
    bool cleaned;
  };
  const std::string order =
      R"("claimId":"cl_1","slotId":"s1","packetDigest":"pd","fencingEpoch":0)";
  const Case cases[] = {
      {"a cancelled claim", R"({"cancelExecution":true,)" + order + "}", true},
      {"cancel given as a string", R"({"cancelExecution":"true",)" + order + "}", false},
      {"no fencing epoch",
       R"({"cancelExecution":true,"claimId":"cl_1","slotId":"s1","packetDigest":"pd"})", false},
  };
  ports_.gate = GateOutcome{};
  // The lanes never run here: a zero pool.
  ports_.snapshot = with_member(
      with_member(with_member(ports_.snapshot, {"lanes", "policy", "minCapacity"}, JsValue(0)),
                  {"lanes", "policy", "normalCapacity"}, JsValue(0)),
      {"lanes", "desired"}, JsValue(0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = worker_.heartbeats().size();
    worker_.answer_heartbeats(1, orrery_testing::FakeResponse::json(200, c.answer));
    std::future<int> status = std::async(std::launch::async, [&] { return run_daemon("20"); });
    ASSERT_TRUE(worker_.wait_for_heartbeats(before + 3, std::chrono::seconds(10)));
    shutdown_flag().store(true);
    EXPECT_EQ(status.get(), 0);
    shutdown_flag().store(false);
    const auto beats = worker_.heartbeats();
    const std::string& second = beats[before + 1].body;
    if (c.cleaned) {
      EXPECT_NE(second.find(R"("activity":{"claimId":"cl_1"},"executionCleanup":{)"
                            R"("kind":"execution_cleanup","status":"verified",)"
                            R"("authorityLossProven":true,"proofKind":"worker_terminal_ack",)"
                            R"("claimId":"cl_1","slotId":"s1","workerResourceId":"wn_d1",)"
                            R"("fencingEpoch":0,"packetDigest":"pd","workspaceLeaseId":null,)"
                            R"("authorityBundleDigest":null,"completedAt":")"),
                std::string::npos)
          << second;
    } else {
      EXPECT_EQ(second.find("executionCleanup"), std::string::npos) << second;
    }
  }
}

TEST_F(DaemonDriver, OtherHeartbeatFailuresArePrintedAndTheDaemonStaysUp) {
  struct Case {
    std::string_view name;
    orrery_testing::FakeResponse answer;
    std::string_view line;
  };
  const Case cases[] = {
      {"a server failure", orrery_testing::FakeResponse::json(500, R"({"error":"down"})"),
       "[worker] POST /api/worker-nodes/wn_d1/heartbeat → 500: down\n"},
      {"a 403 with the credential words",
       orrery_testing::FakeResponse::json(403, R"({"error":"invalid worker service credential"})"),
       "[worker] POST /api/worker-nodes/wn_d1/heartbeat → 403: invalid worker service "
       "credential\n"},
  };
  ports_.gate = GateOutcome{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = worker_.heartbeats().size();
    worker_.answer_heartbeats(1, c.answer);
    testing::internal::CaptureStderr();
    std::future<int> status = std::async(std::launch::async, [&] { return run_daemon("20"); });
    ASSERT_TRUE(worker_.wait_for_heartbeats(before + 2, std::chrono::seconds(10)));
    shutdown_flag().store(true);
    EXPECT_EQ(status.get(), 0);
    shutdown_flag().store(false);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.line), std::string::npos) << err;
    EXPECT_EQ(err.find("rotating"), std::string::npos) << err;
    EXPECT_TRUE(worker_.refreshes().empty());
  }
}

TEST_F(DaemonDriver, DriftedReceiptStartsOneRepairWithOneWarning) {
  const JsValue signed_ready = *base::js::parse(
      R"({"status":"ready","connectionId":"c1","checkedAt":"t1","authorityObservationAccepted":true,)"
      R"("capabilityObservation":{"workerResourceId":"wn_d1","observedAt":"2024-05-01T10:00:00Z",)"
      R"("signature":"sig-1"}})");
  ports_.snapshot = with_member(with_member(ports_.snapshot, {"providerLifecycle"}, signed_ready),
                                {"providerConnection", "connectionId"}, JsValue("c1"));
  ports_.gate = GateOutcome{};
  worker_.answer_heartbeats(
      3, orrery_testing::FakeResponse::json(
             200, R"({"id":"wn_d1","policy":{"providerLifecycle":{"status":"checking"}}})"));
  testing::internal::CaptureStderr();
  std::future<int> status = std::async(std::launch::async, [&] { return run_daemon("20"); });
  ASSERT_TRUE(worker_.wait_for_heartbeats(4, std::chrono::seconds(10)));
  shutdown_flag().store(true);
  EXPECT_EQ(status.get(), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string_view warning =
      "[worker] the Authority's stored readiness receipt disagrees with this daemon's (";
  const auto first = err.find(warning);
  EXPECT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find(warning, first + 1), std::string::npos) << err;
  EXPECT_EQ(ports_.recoveries, std::vector<std::string>{"authority_receipt_repair"});
}

TEST(EngineAuthority, CapabilityStatusSummary) {
  struct Case {
    std::string_view status;
    std::optional<std::string> summary;
  };
  const Case cases[] = {
      {R"({"schema":"br-base.orrery-capability-status.v1","capabilityAuthority":{"configured":true},)"
       R"("runtimeFacade":{"configured":true}})",
       R"({"status":"configured","code":null,"source":"br-base-status"})"},
      {R"({"schema":"br-base.orrery-capability-status.v1","capabilityAuthority":{"configured":true},)"
       R"("runtimeFacade":{"configured":false,"code":"FACADE_DOWN"}})",
       R"({"status":"unconfigured","code":"FACADE_DOWN","source":"br-base-status"})"},
      {R"({"schema":"br-base.orrery-capability-status.v1","capabilityAuthority":{"configured":false,)"
       R"("code":"bad-code"},"runtimeFacade":{"configured":false,"code":"X1_OK"}})",
       R"({"status":"unconfigured","code":"CAPABILITY_AUTHORITY_UNCONFIGURED","source":"br-base-status"})"},
      {R"({"schema":"br-base.orrery-capability-status.v1","capabilityAuthority":{"configured":false,)"
       R"("code":"AB"},"runtimeFacade":{"configured":true}})",
       R"({"status":"unconfigured","code":"CAPABILITY_AUTHORITY_UNCONFIGURED","source":"br-base-status"})"},
      {R"({"schema":"other","capabilityAuthority":{"configured":true},"runtimeFacade":{"configured":true}})",
       std::nullopt},
      {R"({"schema":"br-base.orrery-capability-status.v1","capabilityAuthority":{"configured":1},)"
       R"("runtimeFacade":{"configured":true}})",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const auto summary = engine_authority(*base::js::parse(c.status));
    EXPECT_EQ(summary ? std::optional(base::js::stringify(*summary)) : std::nullopt, c.summary);
  }
}

TEST_F(DaemonDriver, ReadinessStopEndsWithoutHandBackOrLanes) {
  ports_.gate = GateOutcome{GateOutcome::Kind::Stop, {}};
  std::atomic<int> lanes_run{0};
  ports_.body = [&](Lane&) { ++lanes_run; };
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_daemon("50"), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("does not carry this state"), std::string::npos) << err;
  EXPECT_EQ(lanes_run, 0);
  EXPECT_TRUE(worker_.heartbeats().empty());
}

}  // namespace
}  // namespace orrery_client::worker_daemon::daemon
