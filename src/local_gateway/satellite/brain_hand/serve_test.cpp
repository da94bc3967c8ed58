#include "local_gateway/satellite/brain_hand/serve.hpp"

// g++ 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <functional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "base/js/json.hpp"

namespace local_gateway::satellite::brain_hand::serve {
namespace {

using base::js::JsValue;

JsValue json(std::string_view text) {
  base::js::ParseOptions options;
  options.keep_lone_surrogates = true;
  auto parsed = base::js::parse(text, options);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? *parsed : JsValue();
}

TEST(LeaseGate, LeavesLeasesItCannotServeExactly) {
  struct Case {
    std::string lease;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {R"({"capabilities":[],"workspaceRoot":"/w"})", std::nullopt},
      {R"({"capabilities":null,"workspaceRoot":"/w"})", "its capabilities are not a list of names"},
      {R"({"authorization":{},"workspaceRoot":"/w"})", std::nullopt},
      {R"({"workspaceRoot":"/w"})", "its capabilities are not a list of names"},
      {R"({"capabilities":["read",1],"workspaceRoot":"/w"})",
       "its capabilities are not a list of names"},
      {R"([1])", "its capabilities are not a list of names"},
      {R"({"capabilities":["read"],"workspaceRoot":7})", "its workspace root is not a path"},
      {R"({"capabilities":["read"],"workspaceRoot":"\ud800"})", "its workspace root is not a path"},
      {R"({"capabilities":["read"],"workspaceRoot":"/w","workspaceScope":""})", std::nullopt},
      {R"({"capabilities":["read"],"workspaceRoot":"/w","workspaceScope":{"read":["**"]}})",
       std::nullopt},
      {R"({"capabilities":["read"],"workspaceRoot":"/w","workspaceScope":{"read":["src/**"]}})",
       "it carries a narrowed workspace scope this port cannot read exactly: its write patterns "
       "are not a list of strings"},
      {R"({"capabilities":["read"],"workspaceRoot":"/w","workspaceScope":)"
       R"({"read":["src/**"],"write":[],"deny":[],"limits":{"maxListEntries":5}}})",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lease);
    EXPECT_EQ(lease_gate(json(c.lease), "/state", {}), c.reason);
  }
  const auto unreadable = [](const std::filesystem::path&) {
    return std::optional<std::string>("EACCES");
  };
  EXPECT_EQ(lease_gate(json(R"({"capabilities":[],"workspaceRoot":"/w"})"), "/state", unreadable),
            std::optional<std::string>("the outside-workspace grant store: EACCES"));
}

TEST(ServePoll, FindsTheIdentityThatPollsALease) {
  config::ServeCfg own;
  own.cloud = JsValue("https://c.example");
  own.device_id = JsValue("dev_h");
  own.session = JsValue("sess");
  own.has_session = true;
  const JsValue lease = json(R"({"handDeviceId":" dev_h ","cloud":"https://c.example/"})");

  EXPECT_EQ(resolve_hand_serve_poll(lease, own, {}),
            std::optional(Poller{"https://c.example/", "sess", std::nullopt, "dev_h"}));
  EXPECT_EQ(resolve_hand_serve_poll(json(R"({"handDeviceId":""})"), own, {}), std::nullopt);
  EXPECT_EQ(resolve_hand_serve_poll(json(R"({"handDeviceId":"dev_h","cloud":"https://x.example"})"),
                                    own, {}),
            std::nullopt);

  // A token-only configuration polls with its node id only when that id is valid.
  config::ServeCfg token = own;
  token.has_session = false;
  token.session = JsValue("wst_token");
  token.node_id = "wn_abc1";
  EXPECT_EQ(resolve_hand_serve_poll(lease, token, {}),
            std::optional(Poller{"https://c.example/", "wst_token", "wn_abc1", "dev_h"}));
  token.node_id = "wn_ABC";
  EXPECT_EQ(resolve_hand_serve_poll(lease, token, {}), std::nullopt);

  // Worker Homes: the first that passes every test.
  HomeIdentity with_session{"/h1", "s1",         "https://c.example", "dev_h",     "wn_n1",
                            "s1",  std::nullopt, std::nullopt,        std::nullopt};
  HomeIdentity token_only{"/h2",        "wst_t", std::nullopt, "dev_h",     std::nullopt,
                          std::nullopt, "wst_t", std::nullopt, std::nullopt};
  HomeIdentity token_node = token_only;
  token_node.worker_node_id = "wn_n2";
  HomeIdentity other_cloud = with_session;
  other_cloud.cloud = "https://other.example";
  HomeIdentity other_tenant = with_session;
  other_tenant.tenant_id = "t2";

  EXPECT_EQ(resolve_hand_serve_poll(lease, token, {with_session}),
            std::optional(Poller{"https://c.example/", "s1", std::nullopt, "dev_h"}));
  EXPECT_EQ(resolve_hand_serve_poll(lease, token, {token_only}), std::nullopt);
  EXPECT_EQ(resolve_hand_serve_poll(lease, token, {token_only, token_node}),
            std::optional(Poller{"https://c.example/", "wst_t", "wn_n2", "dev_h"}));
  EXPECT_EQ(resolve_hand_serve_poll(lease, token, {other_cloud}), std::nullopt);
  const JsValue tenant_lease =
      json(R"({"handDeviceId":"dev_h","cloud":"https://c.example","tenantId":"t1"})");
  EXPECT_EQ(resolve_hand_serve_poll(tenant_lease, token, {other_tenant}), std::nullopt);
  EXPECT_TRUE(resolve_hand_serve_poll(tenant_lease, token, {with_session}).has_value());

  // Without any Cloud the poller's Cloud text is "undefined".
  config::ServeCfg bare;
  bare.device_id = JsValue("dev_h");
  bare.session = JsValue("s");
  bare.has_session = true;
  EXPECT_EQ(resolve_hand_serve_poll(json(R"({"handDeviceId":"dev_h"})"), bare, {})->cloud,
            "undefined");
}

TEST(RefusalBook, DoublesUpToTwoMinutesAndForgets) {
  Refusals book;
  const double t = 1000;
  auto first = book.refused("bhl_a", "403", t);
  EXPECT_EQ(first.every_ms, 5000);
  EXPECT_TRUE(first.changed);
  EXPECT_TRUE(book.waiting("bhl_a", t + 4999));
  EXPECT_FALSE(book.waiting("bhl_a", t + 5000));
  auto same = book.refused("bhl_a", "403", t + 6000);
  EXPECT_EQ(same.every_ms, 10000);
  EXPECT_FALSE(same.changed);
  auto other = book.refused("bhl_a", "404", t + 7000);
  EXPECT_EQ(other.every_ms, 20000);
  EXPECT_TRUE(other.changed);
  double every = 0;
  for (int i = 0; i < 5; ++i) {
    every = book.refused("bhl_a", "404", t).every_ms;
  }
  EXPECT_EQ(every, 120000);
  EXPECT_TRUE(book.answered("bhl_a"));
  EXPECT_FALSE(book.waiting("bhl_a", t));
  EXPECT_FALSE(book.answered("bhl_a"));

  book.refused("bhl_a", "x", t);
  book.refused("bhl_b", "x", t);
  book.retain({json(R"({"leaseId":"bhl_b"})"), json(R"({"leaseId":"bhl_a","x":1})")});
  EXPECT_EQ(book.size(), 2u);
  book.retain({json(R"({"leaseId":"bhl_b"})")});
  EXPECT_EQ(book.size(), 1u);
  EXPECT_TRUE(book.waiting("bhl_b", t));
}

// A scheduler whose rounds wait until the test lets them end.
class SchedulerTest : public ::testing::Test {
protected:
  Scheduler make(std::size_t limit) {
    return Scheduler(limit, [this](std::function<void()> task) { tasks_.push_back(task); });
  }
  std::vector<JsValue> leases(std::initializer_list<std::string_view> ids) {
    std::vector<JsValue> out;
    for (auto id : ids) {
      out.push_back(json(std::string(R"({"leaseId":")") + std::string(id) + "\"}"));
    }
    return out;
  }
  // Ends the round started `index`-th.
  void finish(std::size_t index) { tasks_.at(index)(); }

  RoundFn round_ = [this](const JsValue&, const std::string& id, const std::optional<RoundYield>&) {
    started_.push_back(id);
  };
  std::vector<std::function<void()>> tasks_;
  std::vector<std::string> started_;
};

TEST_F(SchedulerTest, OneRoundPerLeaseWithinTheLimitOldestFirst) {
  Scheduler s = make(2);
  auto t1 = s.run_tick(leases({"A", "B", "C", "A"}), round_);
  EXPECT_EQ(t1.started, 2u);
  EXPECT_EQ(t1.deferred, std::vector<std::string>{"C"});
  EXPECT_EQ(t1.skipped, std::vector<std::string>{"A"});
  EXPECT_EQ(t1.in_flight, 2u);

  auto t2 = s.run_tick(leases({"A", "B", "C"}), round_);
  EXPECT_EQ(t2.skipped, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(t2.deferred, std::vector<std::string>{"C"});

  finish(0);  // A's round ends
  finish(1);  // B's round ends
  EXPECT_EQ(started_, (std::vector<std::string>{"A", "B"}));
  auto t3 = s.run_tick(leases({"A", "B", "C"}), round_);
  EXPECT_EQ(t3.started, 2u);
  EXPECT_EQ(t3.deferred, std::vector<std::string>{"B"});
  finish(2);
  finish(3);
  // C never ran, so it goes first; then A, whose start is older than B's.
  EXPECT_EQ(started_, (std::vector<std::string>{"A", "B", "C", "A"}));
}

TEST_F(SchedulerTest, ParkedRoundsFreeTheirSlot) {
  Scheduler s = make(0);
  EXPECT_EQ(s.limit(), 1u);
  s.run_tick(leases({"A"}), round_);
  EXPECT_EQ(s.busy(), 1u);
  auto deferred = s.run_tick(leases({"B"}), round_);
  EXPECT_EQ(deferred.deferred, std::vector<std::string>{"B"});
  {
    auto parked = s.park("A");
    ASSERT_TRUE(parked.has_value());
    EXPECT_EQ(s.busy(), 0u);
    auto tick = s.run_tick(leases({"B"}), round_);
    EXPECT_EQ(tick.started, 1u);
    EXPECT_EQ(s.in_flight(), 2u);
  }
  EXPECT_EQ(s.busy(), 2u);
  EXPECT_FALSE(s.park("Z").has_value());
  finish(0);
  finish(1);
  EXPECT_EQ(s.in_flight(), 0u);
}

TEST_F(SchedulerTest, LeaseIdsAreJavaScriptTextAndFailingRoundsFreeTheirLease) {
  Scheduler s(4, [](std::function<void()> task) { task(); });
  std::vector<std::string> ids;
  auto tick =
      s.run_tick({json(R"({"leaseId":7})"), json(R"({"leaseId":""})"), json("[]")},
                 [&](const JsValue&, const std::string& id, const std::optional<RoundYield>&) {
                   ids.push_back(id);
                   throw std::runtime_error("round failed");
                 });
  EXPECT_EQ(tick.started, 1u);
  EXPECT_EQ(ids, std::vector<std::string>{"7"});
  EXPECT_EQ(s.in_flight(), 0u);
}

TEST(TickGating, RoundsReportTheirYieldAndWaitForTheGate) {
  TickGate gate;
  auto collector = std::make_shared<YieldCollector>();
  collector->gate = gate.handle();
  std::vector<std::function<void()>> tasks;
  Scheduler s(4, [&](std::function<void()> task) { tasks.push_back(std::move(task)); });
  std::vector<std::optional<RoundYield>> yields;
  auto json_lease = [](std::string_view id) {
    return JsValue(base::js::object_from_entries({{"leaseId", JsValue(id)}}));
  };
  s.run_tick(
      {json_lease("A"), json_lease("B")},
      [&](const JsValue&, const std::string&, const std::optional<RoundYield>& y) {
        yields.push_back(y);
      },
      collector);
  ASSERT_EQ(collector->receivers.size(), 2u);
  EXPECT_FALSE(collector->receivers[0].wait_for(std::chrono::milliseconds(1)));
  tasks[0]();  // A's round ends without firing: its end counts as its report
  EXPECT_TRUE(collector->receivers[0].wait_for(std::chrono::milliseconds(1)));
  ASSERT_TRUE(yields[0].has_value());
  yields[0]->fire();
  yields[0]->fire();

  // A round that reached its yield passes only once the gate opens.
  boost::asio::io_context io;
  bool passed = false;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        co_await yields[0]->pass();
        passed = true;
      },
      boost::asio::detached);
  io.run_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(passed);
  std::move(gate).open();
  io.run_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(passed);
  tasks[1]();
  EXPECT_TRUE(collector->receivers[1].wait_for(std::chrono::milliseconds(1)));
}

}  // namespace
}  // namespace local_gateway::satellite::brain_hand::serve
