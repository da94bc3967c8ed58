#include "local_gateway/satellite/brain_hand/serve/host.hpp"

// g++ 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "base/js/json.hpp"
#include "local_gateway/satellite/brain_hand/store.hpp"
#include "testing/fake_clock.hpp"
#include "testing/fake_cloud.hpp"
#include "testing/fake_cloud_lease_relay.hpp"
#include "testing/fake_random.hpp"
#include "testing/run_program.hpp"
#include "testing/temp_dir.hpp"

namespace local_gateway::satellite::brain_hand::serve::host {
namespace {

using base::js::JsObject;
using base::js::JsValue;
using orrery_testing::FakeResponse;

constexpr std::string_view kLease = "bhl_host1";

class ServeHost : public ::testing::Test {
protected:
  ServeHost() : work_(boost::asio::make_work_guard(io_)), runner_([this] { io_.run(); }) {
    env_.state_dir = tmp_.path() / "state";
    env_.clock = &clock_;
    env_.random = &random_;
    env_.sleep_ms = [](double) {};
    env_.pid = ::getpid();
    env_.log = [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      logs_.emplace_back(line);
    };
    cfg_.cloud = JsValue(cloud_.base_url());
    cfg_.device_id = JsValue("dev_h");
    cfg_.session = JsValue("tok");
    cfg_.has_session = true;
    save_lease();
    cloud_.handle(orrery_testing::exact("GET", relay::lease_path(kLease) + "/calls"),
                  [this](const auto&) {
                    std::lock_guard lock(mutex_);
                    if (answers_.empty()) {
                      return FakeResponse::json(200, R"({"calls":[]})");
                    }
                    FakeResponse r = answers_.front();
                    answers_.erase(answers_.begin());
                    return r;
                  });
  }
  ~ServeHost() override {
    work_.reset();
    io_.stop();
    runner_.join();
  }

  void save_lease() {
    JsObject base;
    base.set("leaseId", JsValue(kLease));
    base.set("secret", JsValue("0123456789abcdef0123456789abcdef"));
    base.set("cloud", JsValue(cloud_.base_url()));
    base.set("brainWorkerNodeId", JsValue("wn_b"));
    base.set("handDeviceId", JsValue("dev_h"));
    base.set("workspaceRoot", JsValue("/w"));
    base.set("capabilities", JsValue(base::js::JsArray{JsValue("read"), JsValue("write")}));
    base.set("epoch", JsValue(1));
    auto saved = brain_hand::store::save_brain_side_lease(
        env_.state_dir, brain_hand::store::reader(JsValue(base)), "2026-01-01T00:00:00.000Z");
    ASSERT_TRUE(saved.has_value()) << saved.error().diagnostic();
    JsObject record = *saved->get_if<JsObject>();
    record.set("role", JsValue("hand"));
    ASSERT_TRUE(
        brain_hand::store::write_file_0600(
            env_.state_dir, brain_hand::store::lease_path(env_.state_dir, kLease), JsValue(record))
            .has_value());
  }

  std::shared_ptr<BrainHandServe> make() {
    HostDeps deps;
    deps.env = env_;
    deps.cfg = cfg_;
    deps.relay = std::make_shared<relay::Relay>(clock_);
    deps.spawn = [](std::function<void()> task) { task(); };
    deps.io = io_.get_executor();
    deps.round_ports = [this](const std::string&) {
      transport::RoundPorts p;
      p.verify = [](const transport::VerifyArgs&) -> transport::Verification {
        return transport::Verified{};
      };
      p.execute_admitted =
          [this](transport::CallTask t) -> boost::asio::awaitable<transport::TaskResult> {
        std::lock_guard lock(mutex_);
        executed_.push_back(t.admitted.call_id);
        co_return std::nullopt;
      };
      p.post_receipt = [](JsValue) -> boost::asio::awaitable<transport::TaskResult> {
        co_return std::nullopt;
      };
      p.redeliver = [](store::RetainedRow) -> boost::asio::awaitable<bool> { co_return false; };
      p.cash_lookup = [](const std::optional<JsValue>&, const JsValue&) -> transport::CashLookup {
        return transport::CashLookup::plain();
      };
      p.has_cloud_authorization = [] { return false; };
      p.refresh_authorization = [](const JsValue&) -> std::expected<bool, std::string> {
        return false;
      };
      p.stop_binding = []() -> boost::asio::awaitable<void> { co_return; };
      if (use_pool_) {
        p.dispatch = [this](std::string, std::string call, auto) {
          std::lock_guard lock(mutex_);
          queued_.push_back(call);
        };
      }
      return p;
    };
    deps.homes = [this] { return homes_; };
    deps.hostname = [] { return std::string("myhost"); };
    deps.stop_binding = [this](const std::string& id) {
      std::lock_guard lock(mutex_);
      stopped_.push_back(id);
    };
    return std::make_shared<BrainHandServe>(std::move(deps));
  }

  JsValue stored() {
    auto loaded = brain_hand::store::load_local_lease(env_.state_dir, JsValue(kLease));
    return **loaded;
  }
  std::vector<std::string> logs() {
    std::lock_guard lock(mutex_);
    return logs_;
  }
  std::size_t claims() { return cloud_.requests_to(relay::lease_path(kLease) + "/calls").size(); }

  orrery_testing::TempDir tmp_;
  orrery_testing::FakeClock clock_;
  orrery_testing::FakeRandom random_;
  orrery_testing::FakeCloud cloud_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread runner_;
  config::ServeEnv env_;
  config::ServeCfg cfg_;
  std::mutex mutex_;
  std::vector<FakeResponse> answers_;  // guarded by mutex_
  std::vector<std::string> logs_;      // guarded by mutex_
  std::vector<std::string> executed_;  // guarded by mutex_
  std::vector<std::string> stopped_;   // guarded by mutex_
  std::vector<HomeIdentity> homes_;
  bool use_pool_ = false;
  std::vector<std::string> queued_;  // guarded by mutex_
};

TEST_F(ServeHost, TickClaimsReservesAndRunsADepositedCall) {
  answers_ = {FakeResponse::json(
      200, R"({"claim":{"id":"cl1"},"calls":[{"callId":"w1","seq":1,"tool":"write_file"}]})")};
  auto serve = make();
  const SchedulerTick tick = serve->tick();
  EXPECT_EQ(tick.started, 1u);
  EXPECT_EQ(executed_, std::vector<std::string>{"w1"});
  EXPECT_TRUE(stored().prop("lastSeq")->eq(JsValue(1)));
  const auto lines = logs();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[gateway] vuzed-avov: admitted 1 call(s) on bhl_host1"),
            lines.end());
  serve->tick();
  const auto sent = cloud_.requests_to(relay::lease_path(kLease) + "/calls");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].target, relay::lease_path(kLease) + "/calls?recover=1&wait=15");
  EXPECT_EQ(sent[1].target, relay::lease_path(kLease) + "/calls?recover=1&ack=cl1&wait=15");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer tok");
  EXPECT_EQ(sent[0].header("x-orrery-device-id"), "dev_h");
  // Every lock of the serve is gone; the owner file stays while this process serves.
  const auto dir = brain_hand::store::store_dir(env_.state_dir);
  EXPECT_FALSE(std::filesystem::exists(dir / "bhl_host1.serve.lock"));
  EXPECT_FALSE(std::filesystem::exists(dir / "bhl_host1.seq.lock"));
  EXPECT_TRUE(std::filesystem::exists(dir / "bhl_host1.serve.owner"));
}

TEST_F(ServeHost, CloudRefusalBacksOffAndLogsOnce) {
  answers_ = {FakeResponse::json(403, R"({"error":"not yours"})"),
              FakeResponse::json(403, R"({"error":"not yours"})")};
  auto serve = make();
  serve->tick();
  serve->tick();  // inside the 5 s back-off: not asked
  EXPECT_EQ(claims(), 1u);
  clock_.advance(std::chrono::seconds(6));
  serve->tick();
  EXPECT_EQ(claims(), 2u);
  const auto lines = logs();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "[gateway] vuzed-avov serve bhl_host1: GET /api/vuzed-avov/leases/bhl_host1/calls -> "
            "403: not yours (asked again less often while Cloud refuses it, now every 5 s)");
  EXPECT_EQ(serve->refusal_count(), 1u);
  serve->tick();  // answered again after its interval
  clock_.advance(std::chrono::seconds(11));
  serve->tick();
  EXPECT_EQ(serve->refusal_count(), 0u);
  EXPECT_EQ(logs().back(), "[gateway] vuzed-avov: lease bhl_host1 is answered by Cloud again");
}

TEST_F(ServeHost, UnknownLeaseIsFencedLocally) {
  answers_ = {FakeResponse::json(404, R"({"code":"lease_unknown","error":"no such lease"})")};
  auto serve = make();
  serve->tick();
  EXPECT_EQ(*stored().prop("status")->get_if<std::string>(), "revoked");
  EXPECT_EQ(stopped_, std::vector<std::string>{"bhl_host1"});
  EXPECT_EQ(logs().back(),
            "[gateway] vuzed-avov: lease bhl_host1 is lease_unknown on Cloud — fenced locally, no "
            "longer served");
  EXPECT_FALSE(std::filesystem::exists(brain_hand::store::store_dir(env_.state_dir) /
                                       "bhl_host1.serve.owner"));
}

TEST_F(ServeHost, UnreachableCloudLogsNothing) {
  answers_ = {FakeResponse{302, {{"location", "/x"}}, ""}};
  auto serve = make();
  serve->tick();
  EXPECT_TRUE(logs().empty());
  EXPECT_EQ(serve->refusal_count(), 0u);
}

TEST_F(ServeHost, AnotherLiveOwnerIsReportedOnceAndNotServed) {
  auto serve = make();
  const auto owner = brain_hand::store::store_dir(env_.state_dir) / "bhl_host1.serve.owner";
  { std::ofstream(owner) << "1 theirs\n"; }
  serve->tick();
  serve->tick();
  EXPECT_EQ(claims(), 0u);
  EXPECT_EQ(logs(), std::vector<std::string>{
                        "[gateway] vuzed-avov: lease bhl_host1 is served by another local Dezi "
                        "process (pid 1); this process takes it over only if that one exits"});
}

TEST_F(ServeHost, LeasesOfAnotherControlPlaneAreLoggedOncePerScope) {
  cfg_.cloud = JsValue("https://other.example");
  auto serve = make();
  serve->tick();
  serve->tick();
  EXPECT_EQ(claims(), 0u);
  ASSERT_EQ(logs().size(), 1u);
  EXPECT_NE(logs()[0].find("belongs to another control plane (control plane http://127.0.0.1:"),
            std::string::npos);
}

TEST_F(ServeHost, ActiveLeasesSignerAndOnceReport) {
  auto serve = make();
  auto active = serve->gate_active_leases();
  ASSERT_TRUE(active.has_value()) << active.error();
  EXPECT_EQ(active->admitted, std::vector<std::string>{"bhl_host1"});

  // A signing-root error fails the once selection and, in a serve, skips the round.
  auto with_signer = [&](SignerCheck check) {
    HostDeps d;
    d.env = env_;
    d.cfg = cfg_;
    d.relay = std::make_shared<relay::Relay>(clock_);
    d.spawn = [](std::function<void()> task) { task(); };
    d.io = io_.get_executor();
    d.signer = std::move(check);
    return std::make_shared<BrainHandServe>(std::move(d));
  };
  std::vector<SignerCandidate> seen;
  auto broken = with_signer([&](const JsValue&, const std::vector<SignerCandidate>& c) {
    seen = c;
    return std::optional<std::string>("no key");
  });
  auto refused = broken->gate_active_leases();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "lease bhl_host1: its Device signing root: no key");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].device_id.eq(JsValue("dev_h")));
  EXPECT_TRUE(seen[0].signing_state_dir.is<base::js::JsUndefined>());
  broken->tick();
  EXPECT_EQ(claims(), 0u);
  EXPECT_EQ(logs().back(),
            "[gateway] vuzed-avov: lease bhl_host1 left to the JS Dezi serve: its Device signing "
            "root: no key");
  EXPECT_FALSE(std::filesystem::exists(brain_hand::store::store_dir(env_.state_dir) /
                                       "bhl_host1.serve.lock"));

  OnceRound once{{"a"}, {}, 1, 2, 1, 1, 8};
  EXPECT_EQ(
      once.to_json(),
      R"({"served":1,"leases":2,"started":1,"skipped":["a"],"deferred":[],"inFlight":1,"capacity":8})");
}

TEST_F(ServeHost, InlineServeRunsCallsInsideTheRoundAndSaysServed) {
  use_pool_ = true;
  auto serve = make();
  std::vector<std::string> info;
  serve->set_info([&](std::string_view l) { info.emplace_back(l); });
  answers_ = {FakeResponse::json(200, R"({"calls":[{"callId":"w1","seq":1}]})")};
  auto active = serve->gate_active_leases();
  ASSERT_TRUE(active.has_value());
  ASSERT_EQ(active->owned.size(), 1u);
  serve->serve_lease(active->owned[0], true);
  EXPECT_EQ(executed_, std::vector<std::string>{"w1"});
  EXPECT_TRUE(queued_.empty());
  EXPECT_EQ(info, std::vector<std::string>{"[gateway] vuzed-avov: served 1 call(s) on bhl_host1"});

  // A detached serve hands its calls to the pool.
  answers_ = {FakeResponse::json(200, R"({"calls":[{"callId":"w2","seq":2}]})")};
  serve->tick();
  EXPECT_EQ(queued_, std::vector<std::string>{"w2"});
  EXPECT_EQ(info.back(), "[gateway] vuzed-avov: admitted 1 call(s) on bhl_host1");
}

TEST_F(ServeHost, LiveSessionAndInfoSinkAreSetOnce) {
  auto serve = make();
  serve->set_live_session("rotated");
  serve->set_live_session("again");
  EXPECT_TRUE(serve->live_cfg().session.eq(JsValue("rotated")));
  std::vector<std::string> info;
  serve->set_info([&](std::string_view l) { info.emplace_back(l); });
  serve->set_info([](std::string_view) { FAIL() << "second sink used"; });
  answers_ = {FakeResponse::json(200, R"({"calls":[{"callId":"w1","seq":1}]})")};
  serve->tick();
  EXPECT_EQ(info,
            std::vector<std::string>{"[gateway] vuzed-avov: admitted 1 call(s) on bhl_host1"});
  EXPECT_EQ(cloud_.requests_to(relay::lease_path(kLease) + "/calls").at(0).header("authorization"),
            "Bearer rotated");
}

TEST_F(ServeHost, ArmedTicksStopOnceQuiesced) {
  int presence_retired = 0;
  std::vector<double> drained;
  HostDeps deps;
  deps.env = env_;
  deps.cfg = cfg_;
  deps.relay = std::make_shared<relay::Relay>(clock_);
  // Ticks run on threads of their own, joined before the test ends.
  std::mutex threads_mutex;
  std::vector<std::thread> threads;
  deps.spawn = [&](std::function<void()> task) {
    std::lock_guard lock(threads_mutex);
    threads.emplace_back(std::move(task));
  };
  deps.io = io_.get_executor();
  deps.round_ports = [](const std::string&) {
    transport::RoundPorts p;
    p.has_cloud_authorization = [] { return false; };
    p.redeliver = [](store::RetainedRow) -> boost::asio::awaitable<bool> { co_return false; };
    return p;
  };
  deps.retire_presence = [&] { ++presence_retired; };
  deps.drain = [&](double ms) {
    drained.push_back(ms);
    return std::size_t{2};
  };
  deps.exec_drain_ms = 0;
  auto serve = std::make_shared<BrainHandServe>(std::move(deps));
  serve->arm();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (claims() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GE(claims(), 2u);
  serve->quiesce("");
  serve->quiesce("again");
  EXPECT_FALSE(serve->enabled());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::size_t after = claims();
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(claims(), after);
  {
    std::lock_guard lock(threads_mutex);
    for (std::thread& t : threads) {
      t.join();
    }
  }
  EXPECT_EQ(presence_retired, 1);
  EXPECT_EQ(drained, std::vector<double>{1});
  const auto lines = logs();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2],
            "[gateway] vuzed-avov: 2 call(s) still executing after 0ms; their receipts may not be "
            "posted");
  EXPECT_EQ(lines.back(),
            "[gateway] vuzed-avov: this Dezi role is quiesced — execution gate unrecoverable; no "
            "new calls are claimed and its presence is retired. The gateway's other roles are "
            "unaffected.");
}

TEST_F(ServeHost, WorkerHomeDeviceIsLookedUpOncePerTickWhenNoPollerIsFound) {
  cfg_.device_id = JsValue("dev_other");
  HomeIdentity home;
  home.home = "/u/.orrery-worker";
  home.credential = "hs";
  home.cloud = cloud_.base_url();
  home.session = "hs";
  home.tenant_id = "t 1";
  homes_ = {home};
  cloud_.answer(
      orrery_testing::exact("GET", "/api/devices"),
      FakeResponse::json(200, R"({"devices":[{"name":"x"},{"name":"myhost","id":"dev_h"}]})"));
  auto serve = make();
  serve->tick();
  const auto lookups = cloud_.requests_to("/api/devices");
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(lookups[0].target, "/api/devices?tenantId=t%201");
  EXPECT_EQ(lookups[0].header("authorization"), "Bearer hs");
  const auto sent = cloud_.requests_to(relay::lease_path(kLease) + "/calls");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer hs");

  // A home that already knows its device id causes no lookup.
  homes_[0].device_id = "dev_h";
  serve->tick();
  EXPECT_EQ(cloud_.requests_to("/api/devices").size(), 1u);
  EXPECT_EQ(cloud_.requests_to(relay::lease_path(kLease) + "/calls").size(), 2u);

  // No home matches: skipped with one line naming the lease's device.
  homes_.clear();
  serve->tick();
  EXPECT_EQ(logs().back(),
            "[gateway] vuzed-avov: lease bhl_host1 has no poller on Dezi device dev_h; skipped");
}

TEST_F(ServeHost, LiveReadsItsSettingsOnce) {
  ::setenv("ORRERY_HAND_SERVE_CONCURRENCY", "3.7", 1);
  HostDeps deps;
  deps.spawn = [](std::function<void()> task) { task(); };
  deps.io = io_.get_executor();
  auto serve = BrainHandServe::live(env_.state_dir, cfg_, std::move(deps));
  ::unsetenv("ORRERY_HAND_SERVE_CONCURRENCY");
  EXPECT_EQ(serve->scheduler().limit(), 3u);
  EXPECT_TRUE(serve->enabled());
}

TEST(ServeHostRelay, AClaimNotAcknowledgedBeforeARestartIsNotRunAgain) {
  orrery_testing::TempDir tmp;
  orrery_testing::FakeClock clock;
  orrery_testing::FakeRandom random;
  orrery_testing::FakeCloud cloud;
  orrery_testing::FakeLeaseRelay relay_fake(cloud, "bhl_relay1");
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::thread runner([&io] { io.run(); });
  std::mutex mutex;
  std::vector<std::string> logs, executed;

  config::ServeEnv env;
  env.state_dir = tmp.path() / "state";
  env.clock = &clock;
  env.random = &random;
  env.sleep_ms = [](double) {};
  env.pid = ::getpid();
  env.log = [&](std::string_view line) {
    std::lock_guard lock(mutex);
    logs.emplace_back(line);
  };
  JsObject base;
  base.set("leaseId", JsValue("bhl_relay1"));
  base.set("secret", JsValue("0123456789abcdef0123456789abcdef"));
  base.set("cloud", JsValue(cloud.base_url()));
  base.set("brainWorkerNodeId", JsValue("wn_b"));
  base.set("handDeviceId", JsValue("dev_h"));
  base.set("workspaceRoot", JsValue("/w"));
  base.set("capabilities", JsValue(base::js::JsArray{JsValue("write")}));
  base.set("epoch", JsValue(1));
  auto saved = brain_hand::store::save_brain_side_lease(
      env.state_dir, brain_hand::store::reader(JsValue(base)), "2026-01-01T00:00:00.000Z");
  ASSERT_TRUE(saved.has_value());
  JsObject record = *saved->get_if<JsObject>();
  record.set("role", JsValue("hand"));
  ASSERT_TRUE(brain_hand::store::write_file_0600(
      env.state_dir, brain_hand::store::lease_path(env.state_dir, "bhl_relay1"), JsValue(record)));

  const auto make = [&] {
    HostDeps deps;
    deps.env = env;
    deps.cfg.cloud = JsValue(cloud.base_url());
    deps.cfg.device_id = JsValue("dev_h");
    deps.cfg.session = JsValue("tok");
    deps.cfg.has_session = true;
    deps.relay = std::make_shared<relay::Relay>(clock);
    deps.spawn = [](std::function<void()> task) { task(); };
    deps.io = io.get_executor();
    deps.round_ports = [&](const std::string&) {
      transport::RoundPorts p;
      p.verify = [](const transport::VerifyArgs& a) -> transport::Verification {
        // The real check refuses a seq that does not advance; here only that part matters.
        if (base::js::js_to_number(a.call.prop("seq")) <= a.last_seq) {
          return transport::VerifyFailed{"seq_replayed"};
        }
        return transport::Verified{};
      };
      p.execute_admitted =
          [&](transport::CallTask t) -> boost::asio::awaitable<transport::TaskResult> {
        std::lock_guard lock(mutex);
        executed.push_back(t.admitted.call_id);
        co_return std::nullopt;
      };
      p.post_receipt = [](JsValue) -> boost::asio::awaitable<transport::TaskResult> {
        co_return std::nullopt;
      };
      p.redeliver = [](store::RetainedRow) -> boost::asio::awaitable<bool> { co_return false; };
      p.cash_lookup = [](const std::optional<JsValue>&, const JsValue&) -> transport::CashLookup {
        return transport::CashLookup::plain();
      };
      p.has_cloud_authorization = [] { return false; };
      p.refresh_authorization = [](const JsValue&) -> std::expected<bool, std::string> {
        return false;
      };
      p.stop_binding = []() -> boost::asio::awaitable<void> { co_return; };
      return p;
    };
    return std::make_shared<BrainHandServe>(std::move(deps));
  };

  relay_fake.deposit(JsValue(base::js::object_from_entries(
      {{"callId", JsValue("w1")}, {"seq", JsValue(1)}, {"tool", JsValue("write_file")}})));
  {
    auto first = make();
    first->tick();  // claims and runs w1; the process "dies" before acknowledging it
  }
  auto second = make();  // a new process: no acknowledgement, no held calls
  second->tick();        // the Cloud offers the claim again as redelivered
  second->tick();        // now acknowledged
  EXPECT_EQ(executed, std::vector<std::string>{"w1"});
  EXPECT_EQ(relay_fake.claim_queries(),
            (std::vector<std::string>{"recover=1&wait=15", "recover=1&wait=15",
                                      "recover=1&ack=clm_1&wait=15"}));
  {
    std::lock_guard lock(mutex);
    EXPECT_NE(std::find(logs.begin(), logs.end(),
                        "[gateway] vuzed-avov: call w1 (seq 1) on bhl_relay1 was reserved by an "
                        "earlier Dezi process — not re-executed, and its effect cannot be stated "
                        "from here"),
              logs.end());
  }

  // Result posts: three 503s leave a result owed; the next post is accepted.
  relay_fake.fail_results(3, 503);
  relay::Relay relay(clock);
  const Poller poller{cloud.base_url(), "tok", std::nullopt, "dev_h"};
  JsValue body(base::js::object_from_entries(
      {{"envelope", JsValue(base::js::object_from_entries({{"callId", JsValue("w1")}}))}}));
  for (int i = 0; i < 4; ++i) {
    auto posted = boost::asio::co_spawn(
                      io,
                      relay.request(poller, "POST", relay::lease_path("bhl_relay1") + "/results",
                                    body, std::nullopt),
                      boost::asio::use_future)
                      .get();
    EXPECT_EQ(posted.has_value(), i == 3);
    if (!posted) {
      EXPECT_EQ(posted.error().status, std::optional<std::uint16_t>(503));
    }
  }
  EXPECT_EQ(relay_fake.result_posts(), 4u);
  ASSERT_EQ(relay_fake.delivered().size(), 1u);
  work.reset();
  io.stop();
  runner.join();
}

TEST_F(ServeHost, UnsafeLeaseFilesAreNeverServed) {
  const auto dir = brain_hand::store::store_dir(env_.state_dir);
  const auto file = dir / "bhl_host1.json";
  struct Case {
    std::string name;
    std::function<void()> spoil;
  };
  const Case cases[] = {
      {"record readable by others", [&] { ::chmod(file.c_str(), 0644); }},
      {"record is a link",
       [&] {
         std::filesystem::rename(file, dir / "elsewhere.data");
         std::filesystem::create_symlink(dir / "elsewhere.data", file);
       }},
      {"store folder readable by others", [&] { ::chmod(dir.c_str(), 0755); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answers_ = {FakeResponse::json(200, R"({"calls":[{"callId":"w1","seq":1}]})")};
    c.spoil();
    auto serve = make();
    const auto tick = serve->tick();
    EXPECT_EQ(tick.started, 0u);
    EXPECT_EQ(claims(), 0u);
    EXPECT_TRUE(executed_.empty());
    ASSERT_FALSE(logs().empty());
    EXPECT_TRUE(
        logs().back().starts_with("[gateway] vuzed-avov: local lease store unreadable: ") ||
        logs().back().starts_with("[gateway] vuzed-avov: lease * left to the JS Dezi serve: "))
        << logs().back();
    // Restore a clean store for the next case.
    ::chmod(dir.c_str(), 0700);
    std::filesystem::remove(file);
    std::filesystem::remove(dir / "elsewhere.data");
    save_lease();
  }
}

TEST_F(ServeHost, LeasesThatAreNotActiveHaveTheirBindingStoppedEveryTick) {
  auto serve = make();
  serve->tick();
  EXPECT_TRUE(stopped_.empty());
  JsValue record = stored();
  record.get_if<JsObject>()->set("status", JsValue("revoked"));
  ASSERT_TRUE(brain_hand::store::write_file_0600(
      env_.state_dir, brain_hand::store::lease_path(env_.state_dir, kLease), record));
  serve->tick();
  serve->tick();
  EXPECT_EQ(stopped_, (std::vector<std::string>{"bhl_host1", "bhl_host1"}));
}

constexpr const char* kDriverState = "ORRERY_TEST_SERVE_DRIVER_STATE";
constexpr const char* kDriverCloud = "ORRERY_TEST_SERVE_DRIVER_CLOUD";

// A serve driver run as a child process by TwoDriversOneServesTheOtherTakesOverAfterAKill: one
// serve loop over the given store and Cloud, ticking until it is killed.
TEST(ServeHostDriver, Child) {
  const char* state = std::getenv(kDriverState);
  const char* cloud = std::getenv(kDriverCloud);
  if (state == nullptr || cloud == nullptr) {
    GTEST_SKIP() << "runs only as a child serve driver";
  }
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::thread runner([&io] { io.run(); });
  HostDeps deps;
  deps.env = config::ServeEnv::live(state, [](std::string_view) {});
  deps.cfg.cloud = JsValue(cloud);
  deps.cfg.device_id = JsValue("dev_h");
  deps.cfg.session = JsValue("driver");
  deps.cfg.has_session = true;
  deps.relay = std::make_shared<relay::Relay>(base::system_clock());
  deps.spawn = [](std::function<void()> task) { task(); };
  deps.io = io.get_executor();
  deps.claim_admission_ms = 2000;
  deps.round_ports = [](const std::string&) {
    transport::RoundPorts p;
    p.verify = [](const transport::VerifyArgs&) -> transport::Verification {
      return transport::Verified{};
    };
    p.execute_admitted = [](transport::CallTask) -> boost::asio::awaitable<transport::TaskResult> {
      co_return std::nullopt;
    };
    p.post_receipt = [](JsValue) -> boost::asio::awaitable<transport::TaskResult> {
      co_return std::nullopt;
    };
    p.redeliver = [](store::RetainedRow) -> boost::asio::awaitable<bool> { co_return false; };
    p.cash_lookup = [](const std::optional<JsValue>&, const JsValue&) -> transport::CashLookup {
      return transport::CashLookup::plain();
    };
    p.has_cloud_authorization = [] { return false; };
    p.refresh_authorization = [](const JsValue&) -> std::expected<bool, std::string> {
      return false;
    };
    p.stop_binding = []() -> boost::asio::awaitable<void> { co_return; };
    return p;
  };
  auto serve = std::make_shared<BrainHandServe>(std::move(deps));
  for (;;) {
    serve->tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST_F(ServeHost, TwoDriversOneServesTheOtherTakesOverAfterAKill) {
  const auto owner = brain_hand::store::store_dir(env_.state_dir) / "bhl_host1.serve.owner";
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    env.emplace_back(*e);
  }
  env.push_back(std::string(kDriverState) + "=" + env_.state_dir.string());
  env.push_back(std::string(kDriverCloud) + "=" + cloud_.base_url());
  auto driver =
      orrery_testing::start_program(std::filesystem::read_symlink("/proc/self/exe").string(),
                                    {.args = {"--gtest_filter=ServeHostDriver.Child"},
                                     .env = env,
                                     .timeout = std::chrono::seconds(60)});
  ASSERT_TRUE(driver->started());
  const std::string driver_pid = std::to_string(driver->pid());
  // The driver claims the lease: its owner file names it and it polls the Cloud.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline && claims() == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GT(claims(), 0u) << driver->err_so_far();
  std::string text;
  {
    std::ifstream in(owner);
    std::getline(in, text);
  }
  EXPECT_EQ(text.substr(0, text.find(' ')), driver_pid);

  // This process stays out while the driver lives.
  auto serve = make();
  serve->tick();
  for (const auto& r : cloud_.requests_to(relay::lease_path(kLease) + "/calls")) {
    EXPECT_EQ(r.header("authorization"), "Bearer driver");
  }
  EXPECT_EQ(logs().back(),
            "[gateway] vuzed-avov: lease bhl_host1 is served by another local Dezi process (pid " +
                driver_pid + "); this process takes it over only if that one exits");

  // After a kill -9 the owner file names a dead process: it is reaped and this process serves.
  ASSERT_TRUE(driver->signal(SIGKILL));
  (void)driver->wait();
  serve->tick();
  EXPECT_EQ(logs().back(),
            "[gateway] vuzed-avov: the process that served lease bhl_host1 is gone; this process "
            "serves it now");
  const auto sent = cloud_.requests_to(relay::lease_path(kLease) + "/calls");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().header("authorization"), "Bearer tok");
}

}  // namespace
}  // namespace local_gateway::satellite::brain_hand::serve::host
