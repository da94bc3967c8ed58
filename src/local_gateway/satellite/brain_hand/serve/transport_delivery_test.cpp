#include "local_gateway/satellite/brain_hand/serve/transport_delivery.hpp"

// g++ 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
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

constexpr std::string_view kDeliveryLease = "bhl_deliver1";

class Delivery : public ::testing::Test {
protected:
  Delivery() {
    env_.state_dir = tmp_.path() / "state";
    env_.clock = &clock_;
    env_.random = &random_;
    env_.sleep_ms = [](double) {};
    env_.pid = ::getpid();
    env_.log = [](std::string_view) {};
    cloud_.handle(orrery_testing::exact("POST", results_path()), [this](const auto&) {
      std::lock_guard lock(mutex_);
      stamps_.push_back(std::chrono::steady_clock::now());
      if (on_post_) {
        on_post_();
      }
      if (answers_.empty()) {
        return FakeResponse::json(200, R"({"ok":true})");
      }
      FakeResponse r = answers_.front();
      answers_.pop_front();
      return r;
    });
  }

  static std::string results_path() { return relay::lease_path(kDeliveryLease) + "/results"; }

  std::shared_ptr<RoundCtx> ctx() {
    auto c = std::make_shared<RoundCtx>();
    c->lease_id = std::string(kDeliveryLease);
    c->env = env_;
    c->poller = Poller{cloud_.base_url(), "tok", std::nullopt, "dev_h"};
    c->relay = relay_;
    c->claims = claims_;
    use_delivery(*c);
    return c;
  }

  static JsValue envelope(std::string_view call_id) {
    JsObject e;
    e.set("leaseId", JsValue(kDeliveryLease));
    e.set("callId", JsValue(call_id));
    e.set("seq", JsValue(1));
    e.set("epoch", JsValue(1));
    e.set("result", JsValue("done"));
    e.set("sig", JsValue("ab12"));
    return JsValue(e);
  }

  fs::path dir() const { return brain_hand::store::store_dir(env_.state_dir); }
  fs::path result_file(std::string_view call) const {
    return dir() / (std::string(kDeliveryLease) + "." + std::string(call) + ".result.json");
  }
  fs::path audit_file(std::string_view call) const {
    return dir() / (std::string(kDeliveryLease) + "." + std::string(call) + ".receipt-audit.json");
  }
  static JsValue read_json(const fs::path& p) {
    std::ifstream in(p);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto parsed = base::js::parse(text);
    return parsed ? *parsed : JsValue();
  }
  std::size_t posts() const { return cloud_.requests_to(results_path()).size(); }

  std::expected<void, RoundError> post(const JsValue& e) {
    auto c = ctx();
    return orrery_testing::run_awaitable(io_, post_receipt(*c, e));
  }

  orrery_testing::TempDir tmp_;
  orrery_testing::FakeClock clock_;
  orrery_testing::FakeRandom random_;
  orrery_testing::FakeCloud cloud_;
  boost::asio::io_context io_;
  config::ServeEnv env_;
  std::shared_ptr<const relay::Relay> relay_ = std::make_shared<relay::Relay>(clock_);
  std::shared_ptr<ClaimState> claims_ = std::make_shared<ClaimState>();
  std::mutex mutex_;
  std::deque<FakeResponse> answers_;                           // guarded by mutex_
  std::vector<std::chrono::steady_clock::time_point> stamps_;  // guarded by mutex_
  std::function<void()> on_post_;                              // guarded by mutex_
};

TEST(DeliveryCodes, DispositionsAndPermanence) {
  struct Case {
    std::string_view code;
    std::string_view disposition;
    bool permanent;
  };
  const Case cases[] = {
      {"call_fenced", "fenced", true},
      {"epoch_fenced", "fenced", true},
      {"lease_revoked", "fenced", true},
      {"lease_unknown", "fenced", true},
      {"call_authority_mismatch", "fenced", true},
      {"result_mismatch", "disputed", true},
      {"result_duplicate_mismatch", "disputed", true},
      {"HAND_TIMING_INVALID", "disputed", true},
      {"HAND_SIGNATURE_INVALID", "disputed", true},
      {"HAND_EXECUTION_PROOF_INVALID", "disputed", true},
      {"HAND_EXECUTION_PROOF_REQUIRED", "disputed", true},
      {"call_unknown", "settled_elsewhere", true},
      {"result_duplicate", "settled_elsewhere", true},
      {"call_not_claimed", "settled_elsewhere", true},
      // Compared exactly: case, padding and unknown codes may pass.
      {"CALL_FENCED", "settled_elsewhere", false},
      {"call_fenced ", "settled_elsewhere", false},
      {"relay_http_503", "settled_elsewhere", false},
      {"", "settled_elsewhere", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(disposition_of(c.code), c.disposition) << c.code;
    EXPECT_EQ(permanently_undeliverable(c.code), c.permanent) << c.code;
  }
}

TEST_F(Delivery, AcceptedResultIsSentOnceAndLeavesNothingOwed) {
  ASSERT_TRUE(post(envelope("c1")).has_value());
  const auto sent = cloud_.requests_to(results_path());
  ASSERT_EQ(sent.size(), 1u);
  auto body = base::js::parse(sent[0].body);
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(base::js::stringify(*body->prop("envelope")), base::js::stringify(envelope("c1")));
  EXPECT_FALSE(fs::exists(result_file("c1")));
  EXPECT_FALSE(fs::exists(audit_file("c1")));
}

TEST_F(Delivery, ThreeServerErrorsLeaveTheResultOwedAndTheDeliverySucceeds) {
  for (int i = 0; i < 3; ++i) {
    answers_.push_back(FakeResponse::json(503, R"({"error":"relay busy"})"));
  }
  ASSERT_TRUE(post(envelope("c2")).has_value());
  ASSERT_EQ(posts(), 3u);
  for (std::size_t i = 1; i < stamps_.size(); ++i) {
    EXPECT_GE(stamps_[i] - stamps_[i - 1], std::chrono::milliseconds(40));
  }
  const JsValue record = read_json(result_file("c2"));
  EXPECT_EQ(record.prop("state")->to_js_string(), "undelivered");
  EXPECT_EQ(record.prop("reason")->to_js_string(), "relay_http_503");
  // The next round delivers it.
  auto owed = claims_->take_redeliveries(std::string(kDeliveryLease), {"c2"});
  ASSERT_EQ(owed.size(), 1u);
  auto rows = store::list_retained(env_, kDeliveryLease);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 1u);
  auto c = ctx();
  EXPECT_FALSE(orrery_testing::run_awaitable(io_, redeliver(*c, (*rows)[0])));
  EXPECT_EQ(posts(), 4u);
  EXPECT_FALSE(fs::exists(result_file("c2")));
  EXPECT_EQ(claims_->redeliveries(), 0u);
}

TEST_F(Delivery, PermanentRefusalsSettleTheResultWithTheirDisposition) {
  struct Case {
    std::string_view code;
    std::string_view disposition;
  };
  const Case cases[] = {{"result_duplicate", "settled_elsewhere"},
                        {"call_fenced", "fenced"},
                        {"HAND_TIMING_INVALID", "disputed"}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string call = "p" + std::to_string(n++);
    answers_.push_back(FakeResponse::json(
        409, R"({"code":")" + std::string(c.code) + R"(","error":"no"})"));
    const std::size_t before = posts();
    auto delivered = post(envelope(call));
    ASSERT_FALSE(delivered.has_value()) << c.code;
    ASSERT_NE(delivered.error().relay(), nullptr);
    EXPECT_EQ(delivered.error().relay()->code, c.code);
    EXPECT_EQ(posts(), before + 1) << "a permanent refusal is not retried";
    EXPECT_FALSE(fs::exists(result_file(call))) << c.code;
    const JsValue audit = read_json(audit_file(call));
    ASSERT_NE(audit.prop("disposition"), nullptr) << c.code;
    EXPECT_EQ(audit.prop("disposition")->to_js_string(), c.disposition);
  }
}

TEST_F(Delivery, ClientRefusalWithAnUnknownCodeIsNotRetriedAndStaysOwed) {
  answers_.push_back(FakeResponse::json(400, R"({"code":"something_new","error":"no"})"));
  ASSERT_TRUE(post(envelope("c3")).has_value());
  EXPECT_EQ(posts(), 1u);
  const JsValue record = read_json(result_file("c3"));
  EXPECT_EQ(record.prop("state")->to_js_string(), "undelivered");
  EXPECT_EQ(record.prop("reason")->to_js_string(), "something_new");
}

TEST_F(Delivery, RedeliveryStopsRetryingAtItsDeadlineAndEndsItsPair) {
  for (int i = 0; i < 3; ++i) {
    answers_.push_back(FakeResponse::json(503, R"({"error":"relay busy"})"));
  }
  ASSERT_TRUE(post(envelope("c4")).has_value());
  answers_.clear();
  for (int i = 0; i < 3; ++i) {
    answers_.push_back(FakeResponse::json(502, R"({"error":"bad gateway"})"));
  }
  // Each attempt takes most of the 30-second deadline on the wall clock.
  on_post_ = [this] { clock_.advance(std::chrono::milliseconds(29965)); };
  ASSERT_EQ(claims_->take_redeliveries(std::string(kDeliveryLease), {"c4"}).size(), 1u);
  auto rows = store::list_retained(env_, kDeliveryLease);
  ASSERT_TRUE(rows.has_value() && rows->size() == 1u);
  const std::size_t before = posts();
  auto c = ctx();
  EXPECT_TRUE(orrery_testing::run_awaitable(io_, redeliver(*c, (*rows)[0])));
  EXPECT_EQ(posts(), before + 1);
  EXPECT_EQ(claims_->redeliveries(), 0u);
  const JsValue record = read_json(result_file("c4"));
  EXPECT_EQ(record.prop("state")->to_js_string(), "undelivered");
}

TEST_F(Delivery, UnretainableResultReportsThePassingFailure) {
  // The store folder cannot be made: its place is taken by a file.
  fs::create_directories(env_.state_dir);
  std::ofstream(dir()) << "x";
  for (int i = 0; i < 3; ++i) {
    answers_.push_back(FakeResponse::json(503, R"({"error":"relay busy"})"));
  }
  auto delivered = post(envelope("c5"));
  ASSERT_FALSE(delivered.has_value());
  ASSERT_NE(delivered.error().relay(), nullptr);
  EXPECT_EQ(delivered.error().relay()->status, std::optional<std::uint16_t>(503));
  EXPECT_EQ(posts(), 3u);
}

}  // namespace
}  // namespace local_gateway::satellite::brain_hand::serve::transport
