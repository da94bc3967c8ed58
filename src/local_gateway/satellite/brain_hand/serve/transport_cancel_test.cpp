#include "local_gateway/satellite/brain_hand/serve/transport_cancel.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/js/json.hpp"
#include "testing/fake_clock.hpp"
#include "testing/js_value.hpp"

namespace local_gateway::satellite::brain_hand::serve::transport::cancel_test {
namespace {

using namespace std::chrono_literals;
using base::js::JsValue;

// A relay that answers from a script and records the paths asked.
class ScriptedRelay final : public AuditRelay {
public:
  std::expected<JsValue, std::string> get(std::string_view path) override {
    const std::lock_guard lock(mutex);
    paths.emplace_back(path);
    if (answers.empty()) {
      return JsValue(base::js::JsObject{});
    }
    auto next = answers.front();
    if (answers.size() > 1) {
      answers.erase(answers.begin());
    }
    return next;
  }
  std::mutex mutex;
  std::vector<std::string> paths;
  std::vector<std::expected<JsValue, std::string>> answers;
};

constexpr double kNow = 1700000000000.0;  // 2023-11-14T22:13:20.000Z

TEST(CancelWatch, PlainCallVerdicts) {
  struct Case {
    std::string body;
    CancelVerdict want;
  };
  const std::vector<Case> cases = {
      {R"({})", CancelVerdict::GoOn},
      {R"({"audit":null})", CancelVerdict::GoOn},
      {R"({"audit":false})", CancelVerdict::GoOn},
      {R"({"audit":""})", CancelVerdict::GoOn},
      {R"({"audit":0})", CancelVerdict::GoOn},
      {R"([{"callId":"c1","sessionStatus":"closed"}])", CancelVerdict::GoOn},  // not an object
      {R"("text")", CancelVerdict::GoOn},
      {R"({"audit":"x"})", CancelVerdict::Unknown},
      {R"({"audit":1})", CancelVerdict::Unknown},
      {R"({"audit":true})", CancelVerdict::Unknown},
      {R"({"audit":{}})", CancelVerdict::Unknown},
      {R"({"audit":[]})", CancelVerdict::GoOn},
      {R"({"audit":[null,{"callId":"c1","sessionStatus":"closed"}]})", CancelVerdict::Unknown},
      {R"({"audit":[{"callId":"c1","sessionStatus":"closed"},null]})", CancelVerdict::Stop},
      {R"({"audit":[1,"c1",true,["c1"],{"callId":"c2","sessionStatus":"closed"},
          {"callId":"c1","instructionStatus":"cancelled"}]})",
       CancelVerdict::Stop},
      {R"({"audit":[{"callId":"c1"},{"callId":"c1","sessionStatus":"closed"}]})",
       CancelVerdict::GoOn},  // only the first match counts
      {R"({"audit":[{"callId":1,"sessionStatus":"closed"}]})", CancelVerdict::GoOn},
      {R"({"audit":[{"callId":"c1","status":"fenced","errorCode":"lease_revoked"}]})",
       CancelVerdict::GoOn},
      {R"({"audit":[{"callId":"c1","status":"fenced","errorCode":"cancelled"}]})",
       CancelVerdict::Stop},
      {R"({"audit":[{"callId":"c1","status":"claimed","errorCode":"cancel_requested"}]})",
       CancelVerdict::Stop},
      {R"({"audit":[{"callId":"c1","status":"fenced","errorCode":"cancel_requested"}]})",
       CancelVerdict::GoOn},
      {R"({"audit":[{"callId":"c1","sessionStatus":"CLOSED"}]})", CancelVerdict::GoOn},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(audit_verdict(orrery_testing::js_value(c.body), "c1", nullptr, kNow), c.want) << c.body;
  }
  // An entry whose callId is a number never matches the call id of the same digits.
  EXPECT_EQ(audit_verdict(orrery_testing::js_value(R"({"audit":[{"callId":7,"sessionStatus":"closed"}]})"), "7",
                          nullptr, kNow),
            CancelVerdict::GoOn);
}

TEST(CancelWatch, PaidCallVerdicts) {
  const JsValue paid =
      orrery_testing::js_value(R"({"claimId":"cl1","instructionId":"in1","deadlineAt":"2023-11-14T22:13:20.001Z"})");
  struct Case {
    std::string body;
    CancelVerdict want;
  };
  const std::vector<Case> cases = {
      {R"({})", CancelVerdict::Unknown},
      {R"({"audit":null})", CancelVerdict::Unknown},
      {R"({"audit":[{"callId":"c1","instructionId":"in1"}]})", CancelVerdict::Unknown},
      {R"({"audit":[{"callId":"c1","executionClaimId":"other","instructionId":"in1"}]})",
       CancelVerdict::Unknown},
      {R"({"audit":[{"callId":"c1","executionClaimId":"cl1","instructionId":"in2",
          "sessionStatus":"closed"}]})",
       CancelVerdict::Unknown},
      {R"({"audit":[{"callId":"c1","executionClaimId":"cl1","instructionId":"in1"}]})",
       CancelVerdict::GoOn},
      {R"({"audit":[{"callId":"c1","executionClaimId":"cl1","instructionId":"in1",
          "status":"fenced","errorCode":"lease_revoked"}]})",
       CancelVerdict::Stop},
      {R"({"audit":[{"callId":"c1","executionClaimId":"cl1","instructionId":"in1",
          "sessionStatus":"closed"}]})",
       CancelVerdict::Stop},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(audit_verdict(orrery_testing::js_value(c.body), "c1", &paid, kNow), c.want) << c.body;
  }
  // Two missing members are strictly equal.
  const JsValue bare = orrery_testing::js_value(R"({"deadlineAt":"2023-11-14T22:13:20.001Z"})");
  EXPECT_EQ(audit_verdict(orrery_testing::js_value(R"({"audit":[{"callId":"c1"}]})"), "c1", &bare, kNow),
            CancelVerdict::GoOn);
  // The deadline: reached exactly stops; one millisecond later does not.
  const std::string matching =
      R"({"audit":[{"callId":"c1","executionClaimId":"cl1","instructionId":"in1"}]})";
  EXPECT_EQ(audit_verdict(orrery_testing::js_value(matching), "c1", &paid, kNow + 1), CancelVerdict::Stop);
  EXPECT_EQ(audit_verdict(orrery_testing::js_value(matching), "c1", &paid, kNow), CancelVerdict::GoOn);
  const JsValue loose =
      orrery_testing::js_value(R"({"claimId":"cl1","instructionId":"in1","deadlineAt":"2023-11-14T22:13:20Z"})");
  EXPECT_EQ(audit_verdict(orrery_testing::js_value(matching), "c1", &loose, kNow + 1e9), CancelVerdict::GoOn);
}

TEST(CancelWatch, CanonicalDeadlines) {
  struct Case {
    std::string text;
    std::optional<double> want;
  };
  const std::vector<Case> cases = {
      {"2023-11-14T22:13:20.000Z", kNow},
      {"1970-01-01T00:00:00.000Z", 0.0},
      {"+275760-09-13T00:00:00.000Z", 8.64e15},
      {"-000001-12-31T23:59:59.999Z", -62167219200001.0},
      {"+275760-09-13T00:00:00.001Z", std::nullopt},  // beyond the time range
      {"+002023-11-14T22:13:20.000Z", std::nullopt},  // fits four digits
      {"-000000-01-01T00:00:00.000Z", std::nullopt},
      {"2023-02-30T00:00:00.000Z", std::nullopt},
      {"2023-11-14T22:13:20Z", std::nullopt},
      {"2023-11-14T24:00:00.000Z", std::nullopt},
      {"2023-11-14T22:13:20.000+00:00", std::nullopt},
      {"2023-11-14 22:13:20.000Z", std::nullopt},
      {"2023-+1-14T22:13:20.000Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(deadline_ms(c.text), c.want) << c.text;
  }
}

TEST(CancelWatch, QuestionPathAndFailures) {
  ScriptedRelay relay;
  relay.answers = {orrery_testing::js_value(R"({"audit":[{"callId":"a b/é","sessionStatus":"closed"}]})")};
  EXPECT_EQ(should_cancel(relay, "bhl_x/y", "a b/é", nullptr, kNow), CancelVerdict::Stop);
  EXPECT_EQ(
      relay.paths,
      (std::vector<std::string>{"/api/vuzed-avov/leases/bhl_x%2Fy/audit?callId=a%20b%2F%C3%A9"}));
  // A relay error is unknown, for plain and paid calls alike.
  relay.answers = {std::unexpected(std::string("relay_http_503"))};
  EXPECT_EQ(should_cancel(relay, "l", "c", nullptr, kNow), CancelVerdict::Unknown);
  // A call id with a lone surrogate sends nothing.
  relay.paths.clear();
  EXPECT_EQ(should_cancel(relay, "l", "c\xF4\x8F\xA0\x80", nullptr, kNow), CancelVerdict::Unknown);
  EXPECT_TRUE(relay.paths.empty());
}

TEST(CancelWatch, ThrottledProbes) {
  orrery_testing::FakeClock clock;
  std::vector<CancelVerdict> script = {CancelVerdict::GoOn, CancelVerdict::Unknown,
                                       CancelVerdict::Stop, CancelVerdict::GoOn};
  int asked = 0;
  const AskCancel ask = [&] { return script[std::min<std::size_t>(asked++, script.size() - 1)]; };

  LatchedProbe search(ask, clock);
  EXPECT_FALSE(search());  // the first question waits 100 ms from the start
  EXPECT_EQ(asked, 0);
  clock.advance(100ms);
  EXPECT_FALSE(search());  // go on
  EXPECT_FALSE(search());  // within 100 ms: no question
  EXPECT_EQ(asked, 1);
  clock.advance(100ms);
  EXPECT_FALSE(search());  // unknown counts as go on
  clock.advance(150ms);
  EXPECT_TRUE(search());  // stop, latched
  clock.advance(1s);
  EXPECT_TRUE(search());
  EXPECT_TRUE(search());
  EXPECT_EQ(asked, 3);

  asked = 0;
  script = {CancelVerdict::Unknown, CancelVerdict::Stop};
  SecondProbe batch(ask, clock);
  EXPECT_FALSE(batch());
  clock.advance(999ms);
  EXPECT_FALSE(batch());
  EXPECT_EQ(asked, 0);
  clock.advance(1ms);
  EXPECT_FALSE(batch());  // unknown
  EXPECT_EQ(asked, 1);
  clock.advance(500ms);
  EXPECT_FALSE(batch());
  clock.advance(500ms);
  EXPECT_TRUE(batch());
  EXPECT_EQ(asked, 2);

  asked = 0;
  script = {CancelVerdict::Unknown, CancelVerdict::Stop};
  auto every = unthrottled_probe(ask);
  EXPECT_FALSE(every());
  EXPECT_TRUE(every());
  EXPECT_EQ(asked, 2);
}

TEST(CancelWatch, StopWatcherFiresOnceOnStop) {
  std::atomic<int> asked{0};
  std::atomic<int> fired{0};
  {
    StopWatcher watcher(
        [&] {
          const int n = ++asked;
          return n < 3 ? CancelVerdict::Unknown : CancelVerdict::Stop;
        },
        [&] { ++fired; }, 5ms);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!watcher.stopped() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(watcher.stopped());
  }
  EXPECT_EQ(fired.load(), 1);
  EXPECT_EQ(asked.load(), 3);  // nothing asked after the stop
}

TEST(CancelWatch, DismissedWatcherAsksNoMore) {
  std::atomic<int> asked{0};
  std::atomic<int> fired{0};
  StopWatcher watcher(
      [&] {
        ++asked;
        return CancelVerdict::GoOn;
      },
      [&] { ++fired; }, 100ms);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (asked.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  const auto start = std::chrono::steady_clock::now();
  watcher.dismiss();  // wakes the pause at once
  EXPECT_LT(std::chrono::steady_clock::now() - start, 90ms);
  const int seen = asked.load();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(asked.load(), seen);
  EXPECT_FALSE(watcher.stopped());
  EXPECT_EQ(fired.load(), 0);
}

}  // namespace
}  // namespace local_gateway::satellite::brain_hand::serve::transport::cancel_test
