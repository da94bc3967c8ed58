#include "local_gateway/satellite/brain_hand/serve/transport.hpp"

// g++ 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "base/js/json.hpp"
#include "local_gateway/satellite/brain_hand/store.hpp"
#include "testing/async_run.hpp"
#include "testing/fake_clock.hpp"
#include "testing/fake_cloud.hpp"
#include "testing/fake_random.hpp"
#include "testing/temp_dir.hpp"

namespace local_gateway::satellite::brain_hand::serve::transport {
namespace {

namespace fs = std::filesystem;
using base::js::JsObject;
using base::js::JsValue;
using orrery_testing::FakeResponse;

constexpr std::string_view kLease = "bhl_round1";

JsValue json(std::string_view text) {
  auto parsed = base::js::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? *parsed : JsValue();
}

class ServeRound : public ::testing::Test {
protected:
  ServeRound() {
    env_.state_dir = tmp_.path() / "state";
    env_.clock = &clock_;
    env_.random = &random_;
    env_.sleep_ms = [](double) {};
    env_.pid = ::getpid();
    env_.log = [this](std::string_view line) { logs_.emplace_back(line); };
    save_hand_lease();
    cloud_.handle(orrery_testing::exact("GET", calls_path_), [this](const auto&) {
      const std::string body = answers_.empty() ? R"({"calls":[]})" : answers_.front();
      if (!answers_.empty()) {
        answers_.erase(answers_.begin());
      }
      return FakeResponse::json(200, body);
    });
  }

  void save_hand_lease() {
    JsObject base;
    base.set("leaseId", JsValue(kLease));
    base.set("secret", JsValue("0123456789abcdef0123456789abcdef"));
    base.set("cloud", JsValue("https://cloud.example"));
    base.set("brainWorkerNodeId", JsValue("wn_b"));
    base.set("handDeviceId", JsValue("dev_h"));
    base.set("workspaceRoot", JsValue("/w"));
    base.set("capabilities", JsValue(base::js::JsArray{JsValue("read")}));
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

  std::shared_ptr<RoundCtx> ctx() {
    auto c = std::make_shared<RoundCtx>();
    c->lease_id = std::string(kLease);
    c->env = env_;
    c->poller = Poller{cloud_.base_url(), "tok", std::nullopt, "dev_h"};
    c->relay = relay_;
    c->claims = claims_;
    c->budget_ms = 5000;
    c->ports.verify = [this](const VerifyArgs& a) -> Verification {
      verified_.push_back(a.call.prop("callId")->to_js_string());
      if (a.call.prop("refuse") != nullptr) {
        return RefusedCall{json(R"({"refused":true})")};
      }
      if (a.call.prop("broken") != nullptr) {
        return VerifyFailed{"envelope unreadable"};
      }
      return Verified{};
    };
    c->ports.execute_admitted = [this](CallTask t) -> boost::asio::awaitable<TaskResult> {
      executed_.push_back(t.admitted.call_id);
      co_return std::nullopt;
    };
    c->ports.post_receipt = [this](JsValue e) -> boost::asio::awaitable<TaskResult> {
      posted_.push_back(e);
      co_return std::nullopt;
    };
    c->ports.redeliver =
        [this, claims = claims_](store::RetainedRow row) -> boost::asio::awaitable<bool> {
      redelivered_.push_back(row.call_id().to_js_string());
      claims->end_redelivery(std::string(kLease), row.call_id().to_js_string());
      co_return false;
    };
    c->ports.cash_lookup = [](const std::optional<JsValue>& records, const JsValue&) -> CashLookup {
      if (records) {
        return CashLookup::paid(*records);
      }
      return CashLookup::plain();
    };
    c->ports.has_cloud_authorization = [this] { return cloud_authorization_; };
    c->ports.refresh_authorization = [](const JsValue&) -> std::expected<bool, std::string> {
      return false;
    };
    c->ports.stop_binding = []() -> boost::asio::awaitable<void> { co_return; };
    return c;
  }

  std::expected<Round, RoundError> round(std::shared_ptr<RoundCtx> c = nullptr) {
    if (!c) {
      c = ctx();
    }
    return orrery_testing::run_awaitable(io_, hand_serve_tool_calls_once(c));
  }

  double stored_last_seq() {
    auto loaded = brain_hand::store::load_local_lease(env_.state_dir, JsValue(kLease));
    const JsValue* last = (*loaded)->prop("lastSeq");
    return last == nullptr ? -1 : *last->get_if<double>();
  }

  std::vector<std::string> claim_targets() {
    std::vector<std::string> out;
    for (const auto& r : cloud_.requests_to(calls_path_)) {
      out.push_back(r.target);
    }
    return out;
  }

  orrery_testing::TempDir tmp_;
  orrery_testing::FakeClock clock_;
  orrery_testing::FakeRandom random_;
  orrery_testing::FakeCloud cloud_;
  boost::asio::io_context io_;
  config::ServeEnv env_;
  std::shared_ptr<relay::Relay> relay_ = std::make_shared<relay::Relay>(clock_);
  std::shared_ptr<ClaimState> claims_ = std::make_shared<ClaimState>();
  std::string calls_path_ = relay::lease_path(kLease) + "/calls";
  std::vector<std::string> answers_;
  std::vector<std::string> logs_, verified_, executed_, redelivered_;
  std::vector<JsValue> posted_;
  bool cloud_authorization_ = false;
};

TEST_F(ServeRound, ClaimsOrdersReservesAndRunsCalls) {
  answers_ = {R"({"claim":{"id":"c 7"},"calls":[{"callId":"k3","seq":3},{"callId":"k1","seq":1},)"
              R"({"callId":"k2","seq":2},{"callId":"k1","seq":1}]})",
              R"({"calls":[]})", R"({"claim":{"id":7}})"};
  auto r = round();
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(verified_, (std::vector<std::string>{"k1", "k2", "k3"}));
  EXPECT_EQ(executed_, (std::vector<std::string>{"k1", "k2", "k3"}));
  EXPECT_EQ(r->admitted, 3u);
  EXPECT_EQ(r->high_water, 3);
  ASSERT_EQ(r->skipped.size(), 1u);
  EXPECT_EQ(r->skipped[0].reason, "already_executing");
  EXPECT_EQ(stored_last_seq(), 3);
  EXPECT_FALSE(claims_->held(std::string(kLease), "k1"));

  ASSERT_TRUE(round().has_value());  // empty calls clear the acknowledgement
  ASSERT_TRUE(round().has_value());  // claim id 7 is stored
  ASSERT_TRUE(round().has_value());
  EXPECT_EQ(claim_targets(), (std::vector<std::string>{
                                 calls_path_ + "?recover=1&wait=15",
                                 calls_path_ + "?recover=1&ack=c+7&wait=15",
                                 calls_path_ + "?recover=1&wait=15",
                                 calls_path_ + "?recover=1&ack=7&wait=15",
                             }));
}

TEST_F(ServeRound, SkipsAndRefusals) {
  // A replay of a reserved seq is skipped without running; a refusal is answered, not run.
  answers_ = {R"({"calls":[{"callId":"a","seq":5}]})",
              R"({"calls":[{"callId":"b","seq":5},{"callId":"c","seq":6,"refuse":1},"xy"]})"};
  ASSERT_TRUE(round().has_value());
  auto r = round();
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(executed_, std::vector<std::string>{"a"});
  ASSERT_EQ(posted_.size(), 1u);
  EXPECT_TRUE(posted_[0].prop("refused")->eq(JsValue(true)));
  std::vector<std::string> reasons;
  for (const auto& s : r->skipped) {
    reasons.push_back(s.call_id + ":" + std::string(s.reason) + ":" + base::js::stringify(s.seq));
  }
  // The string element is one call without a usable id.
  EXPECT_EQ(reasons, (std::vector<std::string>{"b:already_reserved:5", ":already_executing:null"}));
  EXPECT_EQ(stored_last_seq(), 5);
}

TEST_F(ServeRound, RecoveryPassesOverRetainedAndReservedCalls) {
  answers_ = {R"({"calls":[{"callId":"a","seq":4}]})",
              R"({"claim":{"redelivered":true},"calls":[{"callId":"a","seq":4},)"
              R"({"callId":"r","seq":9},{"callId":"n","seq":10}]})"};
  ASSERT_TRUE(round().has_value());
  JsObject envelope;
  envelope.set("leaseId", JsValue(kLease));
  envelope.set("callId", JsValue("r"));
  envelope.set("seq", JsValue(9));
  envelope.set("sig", JsValue("s"));
  ASSERT_TRUE(store::retain_receipt(env_, kLease, JsValue(envelope), std::nullopt, "undelivered"));
  auto c = ctx();
  c->last_seq = 4;
  auto r = round(c);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(redelivered_, std::vector<std::string>{"r"});
  EXPECT_EQ(r->owed, 1u);
  ASSERT_EQ(r->skipped.size(), 2u);
  EXPECT_EQ(r->skipped[0].reason, "already_reserved");
  EXPECT_EQ(r->skipped[1].reason, "answer_retained");
  EXPECT_EQ(executed_, (std::vector<std::string>{"a", "n"}));
}

TEST_F(ServeRound, RoundFailures) {
  struct Case {
    std::string answer;
    bool authorization;
    std::string message;
  };
  const Case cases[] = {
      {R"({"calls":true})", false, "claimed.calls is not iterable"},
      {R"({"calls":{"a":1}})", false, "claimed.calls is not iterable"},
      {R"({"calls":[]})", true, "authorization_corrupt: Cloud claim omitted its lease"},
      {R"({"calls":[{"callId":"x","seq":1,"broken":1},{"callId":"y","seq":2}]})", false,
       "envelope unreadable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    answers_ = {c.answer};
    cloud_authorization_ = c.authorization;
    auto r = round();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.message);
  }
  EXPECT_TRUE(executed_.empty());
  EXPECT_FALSE(claims_->held(std::string(kLease), "x"));
  EXPECT_FALSE(claims_->held(std::string(kLease), "y"));
  EXPECT_EQ(stored_last_seq(), -1);

  cloud_.answer(orrery_testing::exact("GET", calls_path_),
                FakeResponse::json(403, R"({"error":"lease refused"})"));
  auto refused = round();
  ASSERT_FALSE(refused.has_value());
  ASSERT_NE(refused.error().relay(), nullptr);
  EXPECT_EQ(refused.error().relay()->status, std::optional<std::uint16_t>(403));
}

TEST_F(ServeRound, OwedResultsAreHandedOverTwoAtATime) {
  for (int i = 1; i <= 3; ++i) {
    JsObject envelope;
    envelope.set("leaseId", JsValue(kLease));
    envelope.set("callId", JsValue("o" + std::to_string(i)));
    envelope.set("seq", JsValue(i));
    envelope.set("sig", JsValue("s"));
    ASSERT_TRUE(
        store::retain_receipt(env_, kLease, JsValue(envelope), std::nullopt, "undelivered"));
  }
  std::vector<std::pair<std::string, std::string>> queued;
  std::vector<std::function<boost::asio::awaitable<TaskResult>()>> tasks;
  auto c = ctx();
  c->ports.dispatch = [&](std::string lease, std::string call, auto task) {
    queued.emplace_back(lease, call);
    tasks.push_back(task);
  };
  auto r = round(c);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->owed, 2u);
  EXPECT_EQ(queued, (std::vector<std::pair<std::string, std::string>>{
                        {std::string(kLease), "o1"}, {std::string(kLease), "o2"}}));
  EXPECT_EQ(claims_->redeliveries(), 2u);
  for (auto& t : tasks) {
    orrery_testing::run_awaitable(io_, t());
  }
  EXPECT_EQ(claims_->redeliveries(), 0u);
}

TEST(ServeRoundHelpers, SpreadSeqAndFormEncoding) {
  EXPECT_EQ(spread_calls(std::nullopt)->size(), 0u);
  EXPECT_EQ(spread_calls(JsValue(0))->size(), 0u);
  EXPECT_EQ(spread_calls(JsValue("a\xF0\x9F\x98\x80"))->size(), 2u);
  EXPECT_EQ(spread_calls(JsValue(true)).error(), "claimed.calls is not iterable");
  EXPECT_TRUE(seq_of(json(R"({"seq":null})")).is<std::nullptr_t>());
  EXPECT_TRUE(seq_of(json(R"({"seq":"4"})")).eq(JsValue("4")));
  EXPECT_EQ(form_encode("a b*~/é"), "a+b*%7E%2F%C3%A9");
}

}  // namespace
}  // namespace local_gateway::satellite::brain_hand::serve::transport
