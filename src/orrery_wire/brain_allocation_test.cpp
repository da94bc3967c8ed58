#include "orrery_wire/brain_allocation.hpp"

#include <deque>
#include <mutex>

#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/async_run.hpp"
#include "testing/fake_clock.hpp"
#include "testing/fake_cloud.hpp"

// g++ 12 reports Asio's coroutine frame allocator as mismatched in coroutine lambdas (a false
// positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orrery_wire::brain_allocation {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using link_records::ProviderKind;
using link_records::UplinkKind;
using nlohmann::json;
using orrery_testing::exact;
using orrery_testing::FakeCloud;
using orrery_testing::FakeRequest;
using orrery_testing::FakeResponse;

using orrery_testing::FakeClock;

// Answers the provider-link route: every message acknowledged ok, except acquires, which take
// the scripted answers in order.
class LinkCloud {
public:
  explicit LinkCloud(FakeCloud& cloud) : cloud_(cloud) {
    cloud_.handle(exact("POST", "/api/provider-link/messages"),
                  [this](const FakeRequest& request) { return answer(request); });
  }
  void script_acquire(json ack) {
    std::lock_guard lock(mutex_);
    acquires_.push_back(std::move(ack));
  }
  // Every posted batch, as its message arrays.
  std::vector<json> batches() const {
    std::vector<json> out;
    for (const auto& r : cloud_.requests_to("/api/provider-link/messages")) {
      out.push_back(json::parse(r.body)["messages"]);
    }
    return out;
  }
  std::vector<json> messages_of_kind(std::string_view kind) const {
    std::vector<json> out;
    for (const auto& batch : batches()) {
      for (const auto& m : batch) {
        if (m["kind"] == kind) {
          out.push_back(m);
        }
      }
    }
    return out;
  }

private:
  FakeResponse answer(const FakeRequest& request) {
    const json body = json::parse(request.body);
    json acks = json::array();
    std::lock_guard lock(mutex_);
    for (const auto& m : body["messages"]) {
      json ack = {{"ok", true}};
      if (m["kind"] == "brain.acquire" && !acquires_.empty()) {
        ack = acquires_.front();
        acquires_.pop_front();
        if (ack.is_null()) {
          continue;  // scripted: no acknowledgement for this acquire
        }
      }
      ack["seq"] = m["seq"];
      acks.push_back(ack);
    }
    const json response = {{"providerId", "p1"},
                           {"lastSeq", body["messages"].back()["seq"]},
                           {"acks", acks},
                           {"presence", "online"}};
    return FakeResponse::json(200, response.dump());
  }

  FakeCloud& cloud_;
  mutable std::mutex mutex_;
  std::deque<json> acquires_;  // guarded by mutex_
};

json grant(std::optional<std::string> token) {
  json allocation = {
      {"allocationId", "al1"}, {"brainWorkerNodeId", "w9"}, {"runId", "r"},   {"nodeId", "n"},
      {"attempt", 3},          {"role", "coder"},           {"model", "m-a"}, {"state", "granted"},
      {"tokenExpiresAt", "t"}};
  if (token) {
    allocation["token"] = *token;
  }
  return {{"ok", true}, {"result", {{"allocation", allocation}}}};
}

class DerodAllocation : public ::testing::Test {
protected:
  template <typename T>
  T run(asio::awaitable<T> work) {
    return orrery_testing::run_awaitable(io_, std::move(work), 20s);
  }
  std::shared_ptr<ProviderLink> make_link(bool advertise = false, std::uint32_t slots = 0) {
    LinkSettings settings;
    settings.clock = &clock_;
    settings.keep_alive_interval = 20ms;
    return ProviderLink::advertising(
        LinkCredential{cloud_.base_url(), "t1", "prov-1", SecretToken("bearer-xyz")},
        ProviderKind::BrainApi, std::string("http://127.0.0.1:9/brain"), advertise, slots,
        settings);
  }
  static records::NodeAcquire node() {
    records::NodeAcquire request;
    request.run_id = "abc";
    request.node_id = "xyz";
    request.role = "coder";
    request.attempt = 3;
    request.avoid_brain_worker_node_ids = {"w1", "w2"};
    return request;
  }
  static AllocatedWork ok_work(bool ok = true) {
    return [ok](std::shared_ptr<HeldAllocation> held) -> asio::awaitable<AllocatedWorkResult> {
      records::BrainReply reply;
      reply.ok = ok;
      reply.output = held->token().reveal();
      co_return AllocatedWorkResult{reply, json{{"n", 1}}};
    };
  }
  void policy(json candidates) {
    cloud_.answer(
        exact("GET", "/api/tenants/t1/resource-policy"),
        FakeResponse::json(200, json{{"roles", {{"coder", {{"candidates", candidates}}}}}}.dump()));
  }

  asio::io_context io_;
  FakeCloud cloud_;
  LinkCloud link_cloud_{cloud_};
  FakeClock clock_;
};

TEST_F(DerodAllocation, FirstSendPostsHelloHeartbeatAndMessage) {
  auto link = make_link();
  const auto sent =
      run(link->send(std::make_pair(UplinkKind::BrainRenew, json{{"allocationId", "a"}})));
  ASSERT_TRUE(sent.has_value()) << sent.error().display();
  ASSERT_TRUE(sent->has_value());
  EXPECT_EQ((*sent)->seq, 2U);
  const auto batches = link_cloud_.batches();
  ASSERT_EQ(batches.size(), 1U);
  ASSERT_EQ(batches[0].size(), 3U);
  EXPECT_EQ(batches[0][0]["kind"], "hello");
  EXPECT_EQ(batches[0][1]["kind"], "heartbeat");
  EXPECT_EQ(batches[0][2]["kind"], "brain.renew");
  const json& hello = batches[0][0]["body"];
  EXPECT_EQ(hello["providerKind"], "brain.api");
  EXPECT_EQ(hello["brainEndpoint"], "http://127.0.0.1:9/brain");
  EXPECT_FALSE(hello.contains("slots"));
  EXPECT_TRUE(hello["linkEpoch"].get<std::string>().starts_with("oc-"));
  EXPECT_EQ(hello["linkEpoch"].get<std::string>().size(),
            3 + std::to_string(::getpid()).size() + 1 + 32);
  EXPECT_EQ(cloud_.requests_to("/api/provider-link/messages")[0].header("authorization"),
            "Bearer bearer-xyz");

  // Established and answered 5 s ago: nothing is due, nothing is posted.
  clock_.advance(5s);
  const auto idle = run(link->send(std::nullopt));
  ASSERT_TRUE(idle.has_value());
  EXPECT_FALSE(idle->has_value());
  EXPECT_EQ(link_cloud_.batches().size(), 1U);
  // After 10 s a heartbeat is due.
  clock_.advance(5s);
  (void)run(link->send(std::nullopt));
  ASSERT_EQ(link_cloud_.batches().size(), 2U);
  EXPECT_EQ(link_cloud_.batches()[1].size(), 1U);
  EXPECT_EQ(link_cloud_.batches()[1][0]["kind"], "heartbeat");
}

TEST_F(DerodAllocation, FailedPostIsNotRepeated) {
  cloud_.answer(exact("POST", "/api/provider-link/messages"),
                FakeResponse::json(500, R"({"error":"down bearer-xyz"})"));
  auto link = make_link();
  const auto failed = run(link->send(std::make_pair(UplinkKind::Goodbye, json::object())));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message.find("bearer-xyz"), std::string::npos);
  LinkCloud again(cloud_);
  (void)run(link->send(std::nullopt));
  const auto batches = again.batches();
  ASSERT_EQ(batches.size(), 2U);
  ASSERT_EQ(batches[1].size(), 2U);  // a fresh hello and heartbeat; the goodbye is not repeated
  EXPECT_EQ(batches[1][0]["kind"], "hello");
  EXPECT_EQ(batches[1][1]["kind"], "heartbeat");
  EXPECT_EQ(batches[1][0]["seq"], 3);
}

TEST_F(DerodAllocation, AdvertisedSlots) {
  struct Case {
    bool advertise;
    std::uint32_t slots;
    std::optional<std::uint32_t> offered;
  };
  const Case cases[] = {{true, 0, std::nullopt},
                        {true, 65, std::nullopt},
                        {false, 8, std::nullopt},
                        {true, 64, 64},
                        {true, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slots);
    EXPECT_EQ(make_link(c.advertise, c.slots)->slots(), c.offered);
  }
  auto link = make_link(true, 64);
  (void)run(link->send(std::nullopt));
  EXPECT_EQ(link_cloud_.batches()[0][0]["body"]["slots"], 64);
}

TEST_F(DerodAllocation, RetriesNextCandidateOnNoCapacity) {
  policy(json::array({"m-a", "m-b"}));
  link_cloud_.script_acquire({{"ok", false}, {"code", "BRAIN_ACQUIRE_NO_CAPACITY"}});
  link_cloud_.script_acquire(
      {{"ok", false}, {"code", "BRAIN_ACQUIRE_NO_CAPACITY"}, {"error", "full"}});
  const auto r = run(run_with_allocation(make_link(), node(), ok_work()));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "NO_CAPACITY");
  EXPECT_EQ(r.error().message, "full");
  ASSERT_EQ(r.error().attempts.size(), 2U);
  EXPECT_EQ(r.error().attempts[0].request_id, "abc:xyz:3:0:b2");
  EXPECT_EQ(r.error().attempts[1].request_id, "abc:xyz:3:1:b2");
  EXPECT_EQ(r.error().attempts[1].model, "m-b");
  const auto acquires = link_cloud_.messages_of_kind("brain.acquire");
  ASSERT_EQ(acquires.size(), 2U);
  EXPECT_EQ(acquires[1]["body"]["models"], json::array({"m-b"}));
  EXPECT_EQ(acquires[1]["body"]["avoidBrainWorkerNodeIds"].size(), 2U);
}

TEST_F(DerodAllocation, RefusalWithoutCodeIsNotRetried) {
  policy(json::array({"m-a", "m-b"}));
  link_cloud_.script_acquire({{"ok", false}});
  const auto r = run(run_with_allocation(make_link(), node(), ok_work()));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "REFUSED");
  EXPECT_EQ(r.error().message, "");
  EXPECT_EQ(link_cloud_.messages_of_kind("brain.acquire").size(), 1U);
}

TEST_F(DerodAllocation, OkWithoutAllocationIsInvalid) {
  link_cloud_.script_acquire({{"ok", true}});
  const auto r = run(run_with_allocation(make_link(), node(), ok_work()));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "ACQUIRE_INVALID_ANSWER");
  EXPECT_TRUE(r.error().attempts.empty());
}

TEST_F(DerodAllocation, UnacknowledgedAcquireEndsAcquisition) {
  policy(json::array({"m-a", "m-b"}));
  link_cloud_.script_acquire(nullptr);
  const auto r = run(run_with_allocation(make_link(), node(), ok_work()));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "LINK_UNREACHABLE");
  EXPECT_EQ(r.error().message, "the Cloud did not acknowledge brain.acquire");
  ASSERT_EQ(r.error().attempts.size(), 1U);
  EXPECT_EQ(r.error().attempts[0].model, "m-a");
  EXPECT_EQ(link_cloud_.messages_of_kind("brain.acquire").size(), 1U);
}

TEST_F(DerodAllocation, LinkFailureEndsAcquisition) {
  cloud_.answer(exact("POST", "/api/provider-link/messages"), FakeResponse::json(503, "{}"));
  const auto r = run(run_with_allocation(make_link(), node(), ok_work()));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "LINK_UNREACHABLE");
  ASSERT_EQ(r.error().attempts.size(), 1U);
  EXPECT_EQ(r.error().attempts[0].code, "LINK_UNREACHABLE");
  EXPECT_FALSE(r.error().attempts[0].model.has_value());
}

TEST_F(DerodAllocation, GrantWithoutTokenIsReleasedAndRefused) {
  link_cloud_.script_acquire(grant(std::nullopt));
  const auto r = run(run_with_allocation(make_link(), node(), ok_work()));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "ALLOCATION_REPLAYED");
  ASSERT_EQ(r.error().attempts.size(), 1U);
  EXPECT_EQ(r.error().attempts[0].allocation_id, "al1");
  const auto releases = link_cloud_.messages_of_kind("brain.release");
  ASSERT_EQ(releases.size(), 1U);
  EXPECT_EQ(releases[0]["body"], json({{"allocationId", "al1"}, {"reason", "token_unavailable"}}));
}

TEST_F(DerodAllocation, GrantRunsWorkAndReleases) {
  link_cloud_.script_acquire(grant("tok-1"));
  const auto r = run(run_with_allocation(make_link(), node(), ok_work()));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->allocation_id, "al1");
  EXPECT_EQ(r->model, "m-a");
  EXPECT_EQ(r->brain_worker_node_id, "w9");
  ASSERT_TRUE(r->result.reply.has_value());
  EXPECT_EQ(r->result.reply->output, "tok-1");
  EXPECT_EQ(r->attempts.size(), 1U);
  // The release was acknowledged without a result: no release answer.
  EXPECT_FALSE(r->release_answer.has_value());
  const auto releases = link_cloud_.messages_of_kind("brain.release");
  ASSERT_EQ(releases.size(), 1U);
  EXPECT_EQ(releases[0]["body"]["reason"], "node_done");
  // No acquire carried a pinned model: the Cloud chose (no policy).
  EXPECT_FALSE(link_cloud_.messages_of_kind("brain.acquire")[0]["body"].contains("models"));

  link_cloud_.script_acquire(grant("tok-2"));
  const auto failed = run(run_with_allocation(make_link(), node(), ok_work(false)));
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(link_cloud_.messages_of_kind("brain.release").back()["body"]["reason"], "node_failed");
}

TEST_F(DerodAllocation, ReleaseOnceAndBackgroundRelease) {
  auto link = make_link();
  link_records::Allocation g;
  g.allocation_id = "a1";
  g.token = "inline-token";
  auto held = std::make_shared<HeldAllocation>(
      link, g, SecretToken("tok"), std::vector<records::AcquireAttempt>(), io_.get_executor());
  EXPECT_FALSE(held->grant().token.has_value());
  (void)run(held->release("node_done"));
  const auto second = run(held->release("node_done"));
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->has_value());
  held.reset();
  orrery_testing::run_for(io_, 100ms);
  EXPECT_EQ(link_cloud_.messages_of_kind("brain.release").size(), 1U);

  // Dropped without release: released in the background with node_canceled.
  auto dropped = std::make_shared<HeldAllocation>(
      link, g, SecretToken("tok"), std::vector<records::AcquireAttempt>(), io_.get_executor());
  dropped.reset();
  orrery_testing::run_for(io_, 300ms);
  const auto releases = link_cloud_.messages_of_kind("brain.release");
  ASSERT_EQ(releases.size(), 2U);
  EXPECT_EQ(releases[1]["body"]["reason"], "node_canceled");

  // Dropped with an empty token: nothing is sent.
  auto empty = std::make_shared<HeldAllocation>(
      link, g, SecretToken(), std::vector<records::AcquireAttempt>(), io_.get_executor());
  empty.reset();
  orrery_testing::run_for(io_, 100ms);
  EXPECT_EQ(link_cloud_.messages_of_kind("brain.release").size(), 2U);
}

TEST_F(DerodAllocation, KeepAliveRenewsWhileHeld) {
  LinkSettings settings;
  settings.keep_alive_interval = 10ms;
  settings.renew_every = 0ms;
  auto link =
      ProviderLink::advertising(LinkCredential{cloud_.base_url(), "t1", "prov-1", SecretToken("b")},
                                ProviderKind::BrainCli, std::nullopt, false, 0, settings);
  link_records::Allocation g;
  g.allocation_id = "a7";
  auto held = std::make_shared<HeldAllocation>(link, g, SecretToken("tok"),
                                               std::vector<records::AcquireAttempt>());
  {
    const KeepAlive keep_alive = HeldAllocation::keep_alive(held, io_.get_executor());
    orrery_testing::run_for(io_, 300ms);
  }
  const auto renews = link_cloud_.messages_of_kind("brain.renew").size();
  EXPECT_GE(renews, 1U);
  // A renew already on its way when the keep-alive ended may still arrive; no new one starts.
  orrery_testing::run_for(io_, 200ms);
  EXPECT_LE(link_cloud_.messages_of_kind("brain.renew").size(), renews + 1);
}

TEST(ShortCode, StripsPrefix) {
  EXPECT_EQ(short_code("BRAIN_ACQUIRE_NO_CAPACITY"), "NO_CAPACITY");
  EXPECT_EQ(short_code("BRAIN_ACQUIRE_"), "");
  EXPECT_EQ(short_code("QUOTA_EXHAUSTED"), "QUOTA_EXHAUSTED");
  const auto r = refused("X", "m", {}, "q", std::nullopt);
  ASSERT_EQ(r.attempts.size(), 1U);
  EXPECT_EQ(r.attempts[0].code, "X");
}

TEST_F(DerodAllocation, ServesAuthorizedCalls) {
  records::AllocatedCall call;
  call.allocation_id = "call-alloc";
  call.call_id = "c1";
  call.model = "call-model";
  std::string seen_key;
  const DerodWork work = [&seen_key](records::AllocatedCall, orrery_protocol::wire::JsonValue,
                                     std::string key) -> asio::awaitable<records::BrainReply> {
    seen_key = key;
    records::BrainReply reply;
    reply.ok = true;
    reply.output = "done";
    co_return reply;
  };
  cloud_.answer(exact("POST", "/api/brain-allocations/authorize"),
                FakeResponse::json(
                    200, R"({"ok":true,"allocation":{"model":"m2","tenantId":"t","runId":"r"}})"));
  const auto reply = run(serve_allocated_call(make_link(), "presented", call, "cli", work));
  EXPECT_TRUE(reply.ok);
  ASSERT_TRUE(reply.receipt.has_value());
  EXPECT_EQ(reply.receipt->receipt_id, "call-alloc:c1");
  EXPECT_EQ(reply.receipt->model, "m2");
  EXPECT_EQ(reply.receipt->agent_id, "main");
  EXPECT_EQ(reply.receipt->mode, "cli");
  EXPECT_TRUE(reply.receipt->execution_ms.has_value());
  EXPECT_EQ(seen_key, "t||r");
  const auto authorize = cloud_.requests_to("/api/brain-allocations/authorize");
  ASSERT_EQ(authorize.size(), 1U);
  EXPECT_EQ(json::parse(authorize[0].body),
            json({{"providerId", "prov-1"}, {"token", "presented"}, {"callId", "c1"}}));
  EXPECT_EQ(link_cloud_.messages_of_kind("usage.receipt").size(), 1U);

  cloud_.answer(exact("POST", "/api/brain-allocations/authorize"),
                FakeResponse::json(200, R"({"ok":false,"code":"expired"})"));
  const auto refused_reply = run(serve_allocated_call(make_link(), "presented", call, "cli", work));
  EXPECT_FALSE(refused_reply.ok);
  EXPECT_EQ(refused_reply.code, "expired");
  EXPECT_FALSE(refused_reply.error.has_value());

  cloud_.answer(exact("POST", "/api/brain-allocations/authorize"),
                FakeResponse::json(200, R"({"ok":"yes"})"));
  EXPECT_EQ(run(serve_allocated_call(make_link(), "presented", call, "cli", work)).code,
            "allocation_refused");

  cloud_.answer(exact("POST", "/api/brain-allocations/authorize"),
                FakeResponse::json(500, R"({"error":"token presented was bad"})"));
  const auto unreachable = run(serve_allocated_call(make_link(), "presented", call, "cli", work));
  EXPECT_FALSE(unreachable.ok);
  EXPECT_EQ(unreachable.code, "AUTHORIZE_UNREACHABLE");
  ASSERT_TRUE(unreachable.error.has_value());
  EXPECT_EQ(unreachable.error->find("presented"), std::string::npos) << *unreachable.error;
}

}  // namespace
}  // namespace orrery_wire::brain_allocation
