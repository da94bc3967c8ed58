#include "local_gateway/satellite/brain_hand/serve/transport_owner.hpp"

#include <stdlib.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/js/json.hpp"
#include "local_gateway/satellite/brain_hand/serve/owner_ask.hpp"
#include "orrery_protocol/hand/tools.hpp"

namespace local_gateway::satellite::brain_hand::serve::transport::owner_test {
namespace {

using base::js::JsValue;
using envelope::RemoteToolError;
namespace hand = orrery_protocol::hand;

constexpr std::string_view kFirstMessage = "file_write is not granted for this lease";

JsValue call_of(std::string_view json) {
  return *base::js::parse(json);
}

// A round whose runs are refused until the owner approved the tool's capabilities for the lease,
// as the authority of a served call applies the approvals.
class OwnerRound final : public AdmittedRound {
public:
  explicit OwnerRound(std::string lease) : lease_(std::move(lease)) {}
  std::string_view lease_id() const override { return lease_; }
  const JsValue* secret() const override { return nullptr; }
  void log(std::string_view line) override { logs.emplace_back(line); }
  double wall_ms() override { return 0; }
  timing::ClockReading monotonic() override { return {}; }
  std::string clock_instance_id() const override { return {}; }
  bool has_signer() const override { return false; }
  std::expected<std::optional<JsValue>, std::string> sign(const JsValue&,
                                                          const JsValue&,
                                                          std::string_view) override {
    return std::nullopt;
  }
  CancelVerdict should_cancel(std::string_view, const JsValue*) override {
    return CancelVerdict::GoOn;
  }
  std::optional<RemoteToolError> cash_admission(const JsValue&,
                                                const JsValue&,
                                                const JsValue&) override {
    return std::nullopt;
  }
  JsValue with_cash_execution(JsValue result, const JsValue&) override { return result; }
  std::expected<RunOutcome, std::string> run_call(JsValue call, bool paid) override {
    ++runs;
    EXPECT_FALSE(paid);
    if (executor_failure) {
      return std::unexpected(*executor_failure);
    }
    const JsValue* tool = call.prop("tool");
    const auto needed = hand::required_capabilities(tool ? tool->to_js_string() : "");
    const auto have = owner_ask::approved(lease_);
    for (const auto c : needed) {
      if (std::find(have.begin(), have.end(), c) == have.end()) {
        ExecFail fail;
        fail.kind = ExecFail::Kind::Refused;
        fail.refused = RemoteToolError::make(kAuthorizationRequired, kFirstMessage);
        return RunOutcome(std::unexpected(fail));
      }
    }
    return RunOutcome(JsValue("ran"));
  }
  std::expected<RunOutcome, std::string> confirm_with_owner(const JsValue&,
                                                            const RemoteToolError&) override {
    return std::unexpected(std::string("not used"));
  }
  std::expected<void, ReleaseFailure> release(const ReleaseRequest&) override { return {}; }
  std::expected<void, std::string> post_receipt(const JsValue&) override { return {}; }

  std::string lease_;
  std::vector<std::string> logs;
  int runs = 0;
  std::optional<std::string> executor_failure;
};

// A dialog with a fixed answer that records the questions.
class ScriptedDialog final : public platform::OwnerDialog {
public:
  explicit ScriptedDialog(platform::DialogAnswer answer) : answer_(answer) {}
  platform::DialogAnswer ask(const platform::DialogQuestion& question) override {
    const std::lock_guard lock(mutex_);
    questions.push_back(question);
    return answer_;
  }
  std::vector<platform::DialogQuestion> questions;

private:
  platform::DialogAnswer answer_;
  std::mutex mutex_;
};

// Sets the waiting-time variable for one test and restores it.
class AskTimeout {
public:
  explicit AskTimeout(const char* value) {
    if (const char* old = getenv("ORRERY_HAND_ASK_TIMEOUT_S")) {
      old_ = old;
    }
    if (value != nullptr) {
      setenv("ORRERY_HAND_ASK_TIMEOUT_S", value, 1);
    } else {
      unsetenv("ORRERY_HAND_ASK_TIMEOUT_S");
    }
  }
  ~AskTimeout() {
    if (old_) {
      setenv("ORRERY_HAND_ASK_TIMEOUT_S", old_->c_str(), 1);
    } else {
      unsetenv("ORRERY_HAND_ASK_TIMEOUT_S");
    }
  }

private:
  std::optional<std::string> old_;
};

const RemoteToolError kFirst = RemoteToolError::make(kAuthorizationRequired, kFirstMessage);

RemoteToolError refused_with(const std::expected<RunOutcome, std::string>& out) {
  EXPECT_TRUE(out.has_value());
  EXPECT_FALSE(out->has_value());
  EXPECT_EQ(out->error().kind, ExecFail::Kind::Refused);
  return out->error().refused;
}

TEST(OwnerConfirmation, AnswersBecomeOutcomes) {
  const AskTimeout wait("12");
  struct Case {
    platform::DialogAnswer answer;
    std::string name;
    std::optional<RemoteToolError> refusal;  // none: the second run's result
  };
  const std::vector<Case> cases = {
      {platform::DialogAnswer::Allow, "Allow", std::nullopt},
      {platform::DialogAnswer::Deny, "Deny",
       RemoteToolError::make("permission_denied",
                             "the device owner declined this operation on the device; nothing "
                             "was done")},
      {platform::DialogAnswer::NoAnswer, "NoAnswer",
       RemoteToolError::make("authorization_required",
                             std::string(kFirstMessage) +
                                 " (the device owner was asked on this computer and did not "
                                 "answer within 12 s; nothing was done)")},
      {platform::DialogAnswer::Unavailable, "Unavailable",
       RemoteToolError::make("authorization_required",
                             std::string(kFirstMessage) +
                                 " (no confirmation could be shown on this computer: no desktop "
                                 "session or dialog program, or ORRERY_HAND_ASK_TIMEOUT_S=0)")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    static int run = 0;
    const std::string lease = "bhl_answers_" + c.name + "_" + std::to_string(++run);
    OwnerRound round(lease);
    ScriptedDialog dialog(c.answer);
    const auto out = owner_confirmation(
        round, call_of(R"({"tool":"write_file","args":{"path":"notes/a.txt","content":"x"}})"),
        kFirst, OwnerConfirmPorts{nullptr, &dialog});
    ASSERT_EQ(dialog.questions.size(), 1U);
    EXPECT_EQ(dialog.questions[0].wait_s, 12U);
    EXPECT_EQ(dialog.questions[0].text,
              "An AI connected to this computer (route " + lease.substr(0, 12) +
                  ") asks to change files with write_file.\n\npath: notes/a.txt\n\nAllow it for "
                  "this connection until the connection ends?");
    EXPECT_EQ(round.logs, (std::vector<std::string>{"[gateway] vuzed-avov: owner confirmation for "
                                                    "write_file on " +
                                                    lease + ": " + c.name}));
    if (c.refusal) {
      EXPECT_EQ(refused_with(out), *c.refusal);
      EXPECT_EQ(round.runs, 0);
      EXPECT_TRUE(owner_ask::approved(lease).empty());
    } else {
      ASSERT_TRUE(out.has_value());
      ASSERT_TRUE(out->has_value());
      EXPECT_EQ(**out, JsValue("ran"));
      EXPECT_EQ(round.runs, 1);
      EXPECT_EQ(owner_ask::approved(lease), (std::vector{hand::Capability::FileWrite}));
    }
  }
}

TEST(OwnerConfirmation, AllowLastsForTheLeaseOnly) {
  const AskTimeout wait(nullptr);
  ScriptedDialog dialog(platform::DialogAnswer::Allow);
  // Approvals last for the process: each run of this test uses leases of its own.
  static int run = 0;
  ++run;
  OwnerRound round("bhl_allow_lasts_1_" + std::to_string(run));
  const JsValue call = call_of(R"({"tool":"write_file","args":{"path":"a"}})");
  // The first run is refused, the owner allows, the second run passes.
  auto first = round.run_call(call, false);
  ASSERT_FALSE(first->has_value());
  auto out = owner_confirmation(round, call, first->error().refused, {nullptr, &dialog});
  ASSERT_TRUE(out && out->has_value());
  EXPECT_EQ(dialog.questions.size(), 1U);
  EXPECT_EQ(dialog.questions[0].wait_s, 45U);
  // A later call of the same lease is not refused, so nothing asks again.
  auto later = round.run_call(call, false);
  EXPECT_TRUE(later->has_value());
  // Another lease is asked.
  OwnerRound other("bhl_allow_lasts_2_" + std::to_string(run));
  EXPECT_FALSE(other.run_call(call, false)->has_value());
  (void)owner_confirmation(other, call, kFirst, {nullptr, &dialog});
  EXPECT_EQ(dialog.questions.size(), 2U);
}

TEST(OwnerConfirmation, NoQuestionCases) {
  const AskTimeout wait("30");
  hand::Grant ask;
  ask.capability = hand::Capability::Network;
  ask.policy = hand::Policy::Ask;
  ask.networks = {hand::NetworkResource{}};
  hand::Grant allow = ask;
  allow.policy = hand::Policy::Allow;
  const auto layered = [](hand::Grant g) {
    hand::Permissions p{{std::move(g)}};
    return hand::Authority{p, p, p};
  };
  using Lookup = std::function<std::expected<catalog::MaybeAuthority, fail::Fail>()>;
  const Lookup asks = [&] { return catalog::MaybeAuthority(layered(ask)); };
  const Lookup allows = [&] { return catalog::MaybeAuthority(layered(allow)); };
  const Lookup empty = [] { return catalog::MaybeAuthority(hand::Authority{}); };
  const Lookup legacy = [] { return catalog::MaybeAuthority(std::nullopt); };
  const Lookup broken = []() -> std::expected<catalog::MaybeAuthority, fail::Fail> {
    return std::unexpected(fail::Fail::with_text(fail::Fail::Kind::Node, "EACCES"));
  };
  struct Case {
    std::string name;
    std::string call;
    Lookup authority;
    bool asked;
  };
  const std::vector<Case> cases = {
      {"batch", R"({"tool":"hand_batch","args":{"calls":[]}})", asks, false},
      {"unknown tool", R"({"tool":"no_such_tool","args":{}})", asks, false},
      {"tool not a string", R"({"tool":7,"args":{"path":"a"}})", asks, false},
      {"http url not a string", R"({"tool":"http_request","args":{"url":7}})", asks, false},
      {"http without args", R"({"tool":"http_request"})", asks, false},
      {"http bad url", R"({"tool":"http_request","args":{"url":"not a url"}})", asks, false},
      {"http legacy lease", R"({"tool":"http_request","args":{"url":"https://a.example"}})", legacy,
       false},
      {"http lookup failed", R"({"tool":"http_request","args":{"url":"https://a.example"}})",
       broken, false},
      {"http origin allowed", R"({"tool":"http_request","args":{"url":"https://a.example"}})",
       allows, false},
      {"http origin denied", R"({"tool":"http_request","args":{"url":"https://a.example"}})", empty,
       false},
      {"http origin asks", R"({"tool":"http_request","args":{"url":"https://a.example/x"}})", asks,
       true},
      {"file tool", R"({"tool":"replace_text","args":{"path":"a"}})", legacy, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDialog dialog(platform::DialogAnswer::Deny);
    OwnerRound round("bhl_no_question_" + c.name);
    const auto out = owner_confirmation(round, call_of(c.call), kFirst, {c.authority, &dialog});
    EXPECT_EQ(dialog.questions.size(), c.asked ? 1U : 0U);
    const RemoteToolError answer = refused_with(out);
    if (c.asked) {
      EXPECT_EQ(answer.code, "permission_denied");
      EXPECT_EQ(round.logs.size(), 1U);
    } else {
      EXPECT_EQ(answer, kFirst);  // the first refusal, unchanged
      EXPECT_TRUE(round.logs.empty());
    }
  }
}

TEST(OwnerConfirmation, TwoCapabilitiesAndTheTargetInTheText) {
  const AskTimeout wait("30");
  ScriptedDialog dialog(platform::DialogAnswer::Deny);
  OwnerRound round("bhl_0123456789abcdef");
  // Member order does not decide the target: url comes before path in the list.
  (void)owner_confirmation(
      round, call_of(R"({"tool":"http_download","args":{"path":"a","url":"https://x.example"}})"),
      kFirst,
      {[] {
         hand::Grant g;
         g.capability = hand::Capability::Network;
         g.policy = hand::Policy::Ask;
         g.networks = {hand::NetworkResource{}};
         hand::Permissions p{{g}};
         return std::expected<catalog::MaybeAuthority, fail::Fail>(hand::Authority{p, p, p});
       },
       &dialog});
  ASSERT_EQ(dialog.questions.size(), 1U);
  EXPECT_EQ(dialog.questions[0].text,
            "An AI connected to this computer (route bhl_01234567) asks to use the network, "
            "change files with http_download.\n\nurl: https://x.example\n\nAllow it for this "
            "connection until the connection ends?");
}

TEST(OwnerConfirmation, ZeroWaitShowsNothing) {
  const AskTimeout wait("0");
  ScriptedDialog dialog(platform::DialogAnswer::Allow);
  OwnerRound round("bhl_zero_wait");
  const auto out = owner_confirmation(
      round, call_of(R"({"tool":"write_file","args":{"path":"a"}})"), kFirst, {nullptr, &dialog});
  EXPECT_TRUE(dialog.questions.empty());
  EXPECT_EQ(refused_with(out).message, std::string(kFirstMessage) + std::string(kOwnerUnavailable));
  EXPECT_EQ(round.logs,
            (std::vector<std::string>{"[gateway] vuzed-avov: owner confirmation for write_file on "
                                      "bhl_zero_wait: Unavailable"}));
}

TEST(OwnerConfirmation, SecondRunFailureIsTheExecutorsText) {
  const AskTimeout wait("5");
  ScriptedDialog dialog(platform::DialogAnswer::Allow);
  OwnerRound round("bhl_second_run_fails");
  round.executor_failure = "thread pool gone";
  const auto out = owner_confirmation(
      round, call_of(R"({"tool":"write_file","args":{"path":"a"}})"), kFirst, {nullptr, &dialog});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "thread pool gone");
}

TEST(OwnerConfirmation, UnreadableArgumentsGiveNoTarget) {
  const AskTimeout wait("5");
  ScriptedDialog dialog(platform::DialogAnswer::Deny);
  OwnerRound round("bhl_unreadable");
  base::js::JsObject call;
  call.set("tool", "write_file");
  base::js::JsObject inner;
  inner.set("path", "a");
  inner.set("u", base::js::JsValue(base::js::kUndefined));
  call.set("args", JsValue(std::move(inner)));
  (void)owner_confirmation(round, JsValue(std::move(call)), kFirst, {nullptr, &dialog});
  ASSERT_EQ(dialog.questions.size(), 1U);
  // An undefined member makes the channel text unreadable as JSON: no target.
  EXPECT_EQ(dialog.questions[0].text.find("path: a"), std::string::npos);
}

}  // namespace
}  // namespace local_gateway::satellite::brain_hand::serve::transport::owner_test
