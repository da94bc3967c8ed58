#include "local_gateway/satellite/brain_hand/serve/transport_admitted.hpp"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "base/base64.hpp"
#include "base/js/canonical.hpp"
#include "base/js/json.hpp"
#include "base/sha256.hpp"
#include "local_gateway/device_key.hpp"
#include "orrery_protocol/wire/envelope.hpp"

namespace local_gateway::satellite::brain_hand::serve::transport {
namespace {

using base::js::JsObject;
using base::js::JsValue;
using envelope::RemoteToolError;

const std::string kSecret = "0123456789abcdef0123456789abcdef";
const std::string kClock = "0b1c2d3e-4f50-4a6b-9c7d-8e9fa0b1c2d3";

JsValue parse(const std::string& text) {
  auto value = base::js::parse(text);
  EXPECT_TRUE(value.has_value()) << value.error().message;
  return value.value_or(JsValue());
}

class FakeRound final : public AdmittedRound {
public:
  // AdmittedRound
  std::string_view lease_id() const override { return "lease-1"; }
  const JsValue* secret() const override { return &secret_value; }
  void log(std::string_view line) override { logs.emplace_back(line); }
  double wall_ms() override { return 1700000000000.0; }
  timing::ClockReading monotonic() override { return timing::ClockReading{true, next_ns += 1000}; }
  std::string clock_instance_id() const override { return kClock; }
  bool has_signer() const override { return static_cast<bool>(signer); }
  std::expected<std::optional<JsValue>, std::string> sign(const JsValue&,
                                                          const JsValue&,
                                                          std::string_view at) override {
    signed_at = std::string(at);
    return signer();
  }
  CancelVerdict should_cancel(std::string_view, const JsValue*) override {
    ++cancel_questions;
    return verdicts.empty() ? CancelVerdict::GoOn : take(verdicts);
  }
  std::optional<RemoteToolError> cash_admission(const JsValue&,
                                                const JsValue&,
                                                const JsValue&) override {
    return admission;
  }
  JsValue with_cash_execution(JsValue result, const JsValue& paid) override {
    JsObject out;
    out.set("value", std::move(result));
    out.set("cashExecution", paid);
    return JsValue(std::move(out));
  }
  std::expected<RunOutcome, std::string> run_call(JsValue, bool) override {
    ++runs;
    return runs_outcomes.empty() ? RunOutcome(JsValue(1)) : take(runs_outcomes);
  }
  std::expected<RunOutcome, std::string> confirm_with_owner(const JsValue&,
                                                            const RemoteToolError&) override {
    ++confirmations;
    return run_call(JsValue(), false);
  }
  std::expected<void, ReleaseFailure> release(const ReleaseRequest& request) override {
    releases.push_back(request);
    return release_result;
  }
  std::expected<void, std::string> post_receipt(const JsValue& envelope) override {
    posted.push_back(envelope);
    return {};
  }

  template <class T>
  static T take(std::vector<T>& queue) {
    T first = std::move(queue.front());
    queue.erase(queue.begin());
    return first;
  }

  JsValue secret_value{kSecret};
  timing::Nanos next_ns = 0;
  std::function<std::expected<std::optional<JsValue>, std::string>()> signer;
  std::string signed_at;
  std::vector<CancelVerdict> verdicts;
  std::optional<RemoteToolError> admission;
  std::vector<std::expected<RunOutcome, std::string>> runs_outcomes;
  std::expected<void, ReleaseFailure> release_result;
  std::vector<ReleaseRequest> releases;
  std::vector<std::string> logs;
  std::vector<JsValue> posted;
  int cancel_questions = 0;
  int runs = 0;
  int confirmations = 0;
};

JsValue call_of(std::string_view tool,
                std::string_view args = "{}",
                std::string_view call_id = "call_1") {
  std::string text = R"({"schema":"orrery.remote-tool-call.v1","leaseId":"lease-1","epoch":4,)"
                     R"("seq":8,"args":)" +
                     std::string(args);
  if (!tool.empty()) {
    text += R"(,"tool":")" + std::string(tool) + "\"";
  }
  if (!call_id.empty()) {
    text += R"(,"callId":")" + std::string(call_id) + "\"";
  }
  return parse(text + "}");
}

RunOutcome refused(std::string_view code) {
  return std::unexpected(ExecFail{ExecFail::Kind::Refused, RemoteToolError::make(code, "m"), ""});
}

RunOutcome failed(ExecFail::Kind kind, std::string text) {
  return std::unexpected(ExecFail{kind, RemoteToolError{}, std::move(text)});
}

std::string member(const JsValue& value, std::string_view path1, std::string_view path2 = "") {
  const JsValue* v = value.prop(path1);
  if (v != nullptr && !path2.empty()) {
    v = v->prop(path2);
  }
  return v == nullptr ? "-" : base::js::stringify(*v);
}

TEST(ExecuteAdmitted, OutcomesBecomeOneAnswer) {
  const CashLookup plain;
  CashLookup paid;
  paid.kind = CashLookup::Kind::Paid;
  paid.record = parse(R"({"schema":"orrery.cash-hand-execution.v1"})");
  CashLookup invalid;
  invalid.kind = CashLookup::Kind::Invalid;
  invalid.reason = "no price";
  struct Case {
    std::string_view name;
    JsValue call;
    CashLookup cash;
    std::function<void(FakeRound&)> setup;
    std::string error_code;  // "-" for a success envelope
    std::string message;     // "" skips the check
    std::string coverage;
    int runs;
  };
  const Case cases[] = {
      {"result", call_of("write_file"), plain, [](FakeRound&) {}, "-", "", "\"complete\"", 1},
      {"invalid cash lookup", call_of("write_file"), invalid, [](FakeRound&) {},
       "\"hand_runtime_unsupported\"",
       "\"this Dezi runtime cannot reproduce write_file for this call (no price); nothing was "
       "executed\"",
       "\"not_started\"", 0},
      {"paid admission refused", call_of("write_file"), paid,
       [](FakeRound& r) { r.admission = RemoteToolError::make("USD_HAND_PRICE", "too dear"); },
       "\"USD_HAND_PRICE\"", "\"too dear\"", "\"not_started\"", 0},
      {"paid, cancellation unknown twice", call_of("write_file"), paid,
       [](FakeRound& r) {
         r.verdicts = {CancelVerdict::Unknown, CancelVerdict::Unknown};
       },
       "\"USD_HAND_ADMISSION_UNAVAILABLE\"",
       "\"cash Dezi cannot execute without current authority admission\"", "\"not_started\"", 0},
      {"plain, cancellation unknown twice", call_of("write_file"), plain,
       [](FakeRound& r) {
         r.verdicts = {CancelVerdict::Unknown, CancelVerdict::Unknown};
       },
       "-", "", "\"complete\"", 1},
      {"cancelled sse without subscription", call_of("http_sse"), plain,
       [](FakeRound& r) { r.verdicts = {CancelVerdict::Stop}; }, "\"call_cancelled\"",
       "\"http_sse (call call_1) was cancelled before the Dezi started it\"", "\"not_started\"", 0},
      {"cancelled websocket without run id", call_of("websocket", R"({"subscription_id":"s"})"),
       plain, [](FakeRound& r) { r.verdicts = {CancelVerdict::Stop}; }, "\"sse_owner_required\"",
       "\"SSE requires the existing signed orreryRunId\"", "\"not_started\"", 0},
      {"browser release refused", call_of("browser_read"), plain,
       [](FakeRound& r) {
         r.verdicts = {CancelVerdict::Stop};
         r.release_result =
             std::unexpected(ReleaseFailure{RemoteToolError::make("browser_busy", "busy")});
       },
       "\"browser_busy\"", "\"busy\"", "\"not_started\"", 0},
      {"refused run", call_of("write_file"), plain,
       [](FakeRound& r) { r.runs_outcomes = {refused("io_error")}; }, "\"io_error\"", "\"m\"",
       "\"complete\"", 1},
      {"owner allowed the second run", call_of("write_file"), plain,
       [](FakeRound& r) {
         r.runs_outcomes = {refused("authorization_required"), JsValue(2)};
       },
       "-", "", "\"complete\"", 2},
      {"paid call needing authorization", call_of("write_file"), paid,
       [](FakeRound& r) { r.runs_outcomes = {refused("authorization_required")}; },
       "\"authorization_required\"", "\"m\"", "\"complete\"", 1},
      {"unsupported", call_of("exec"), plain,
       [](FakeRound& r) { r.runs_outcomes = {failed(ExecFail::Kind::Unsupported, "not built")}; },
       "\"hand_runtime_unsupported\"",
       "\"this Dezi runtime cannot reproduce exec for this call (not built); nothing was "
       "executed\"",
       "\"complete\"", 1},
      {"uncertain", call_of("http_request"), plain,
       [](FakeRound& r) { r.runs_outcomes = {failed(ExecFail::Kind::Uncertain, "sent")}; },
       "\"hand_runtime_unsupported\"",
       "\"this Dezi runtime cannot reproduce the answer to http_request for this call (sent); its "
       "request was sent, so its effect is uncertain\"",
       "\"pending\"", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRound round;
    c.setup(round);
    auto done = execute_admitted(round, c.call, c.cash, std::string("device-1"), JsValue());
    ASSERT_TRUE(done.has_value()) << done.error();
    ASSERT_EQ(round.posted.size(), 1U);
    const JsValue& answer = round.posted[0];
    EXPECT_EQ(member(answer, "error", "code"), c.error_code);
    if (!c.message.empty()) {
      EXPECT_EQ(member(answer, "error", "message"), c.message);
    }
    EXPECT_EQ(member(answer, "executionTiming", "coverage"), c.coverage);
    EXPECT_EQ(round.runs, c.runs);
    if (c.cash.kind == CashLookup::Kind::Paid && c.error_code != "-") {
      EXPECT_EQ(member(answer, "error", "cashExecution"),
                R"({"schema":"orrery.cash-hand-execution.v1"})");
    }
  }
}

TEST(ExecuteAdmitted, LogLinesNameTheCallAndReason) {
  FakeRound round;
  CashLookup invalid;
  invalid.kind = CashLookup::Kind::Invalid;
  invalid.reason = "no price";
  ASSERT_TRUE(execute_admitted(round, call_of("write_file"), invalid, std::nullopt, JsValue()));
  EXPECT_EQ(round.logs, std::vector<std::string>{"[gateway] vuzed-avov: call call_1 on lease-1 "
                                                 "refused as hand_runtime_unsupported: no price"});
  // Without the claim's device id the call is not timed.
  EXPECT_EQ(member(round.posted[0], "executionTiming"), "-");
  FakeRound uncertain;
  uncertain.runs_outcomes = {failed(ExecFail::Kind::Uncertain, "sent")};
  ASSERT_TRUE(
      execute_admitted(uncertain, call_of("http_request"), CashLookup{}, std::nullopt, JsValue()));
  EXPECT_EQ(uncertain.logs,
            std::vector<std::string>{"[gateway] vuzed-avov: call call_1 on lease-1 refused as "
                                     "hand_runtime_unsupported after its request left this Dezi: "
                                     "sent"});
}

TEST(ExecuteAdmitted, EndingsWithoutAnAnswer) {
  struct Case {
    std::string_view name;
    std::function<void(FakeRound&)> setup;
    std::string ending;
  };
  const Case cases[] = {
      {"executor failed", [](FakeRound& r) { r.runs_outcomes = {std::unexpected("panicked")}; },
       "Dezi executor task failed: panicked"},
      {"escaped", [](FakeRound& r) { r.runs_outcomes = {failed(ExecFail::Kind::Escaped, "gone")}; },
       "gone"},
      {"release failed otherwise",
       [](FakeRound& r) {
         r.verdicts = {CancelVerdict::Stop};
         r.release_result = std::unexpected(ReleaseFailure{});
       },
       "browser cancellation cleanup failed"},
      {"secret unusable", [](FakeRound& r) { r.secret_value = JsValue("short"); },
       "remote tool channel requires a per-lease secret of at least 32 chars"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRound round;
    c.setup(round);
    auto done = execute_admitted(round, call_of("desktop_read"), CashLookup{},
                                 std::string("device-1"), JsValue());
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error(), c.ending);
    EXPECT_TRUE(round.posted.empty());
  }
}

TEST(ExecuteAdmitted, CancelledCallWithoutIdentifiers) {
  FakeRound round;
  round.verdicts = {CancelVerdict::Stop};
  ASSERT_TRUE(
      execute_admitted(round, call_of("", "{}", ""), CashLookup{}, std::nullopt, JsValue()));
  EXPECT_EQ(member(round.posted[0], "error", "message"),
            "\"undefined (call ) was cancelled before the Dezi started it\"");
  // Timed, the record cannot name the call: the call ends without an answer.
  FakeRound timed;
  timed.verdicts = {CancelVerdict::Stop};
  auto done = execute_admitted(timed, call_of("", "{}", ""), CashLookup{}, std::string("device-1"),
                               JsValue());
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(), "Dezi timing must be canonical JSON");
  EXPECT_TRUE(timed.posted.empty());
}

TEST(ExecuteAdmitted, CancelledSubscriptionsAreReleasedUnderTheirOwner) {
  FakeRound round;
  round.verdicts = {CancelVerdict::Stop};
  ASSERT_TRUE(
      execute_admitted(round, call_of("websocket", R"({"subscription_id":"s","orreryRunId":"r1"})"),
                       CashLookup{}, std::nullopt, JsValue()));
  ASSERT_EQ(round.releases.size(), 1U);
  EXPECT_EQ(round.releases[0].owner, "lease:lease-1\nrun:r1");
  EXPECT_EQ(member(round.releases[0].args, "action"), "\"close\"");
  EXPECT_EQ(member(round.posted[0], "error", "code"), "\"call_cancelled\"");
}

// A test device signer: checks the envelope's timing, then signs the proof payload (timing,
// digests, identity, time) in contract form with an Ed25519 key.
class TestSigner {
public:
  TestSigner() : key_(*device_key::DeviceKey::from_seed(kSeed)) {}

  std::expected<std::optional<JsValue>, std::string> sign(const JsValue& unsigned_envelope,
                                                          const JsValue& call,
                                                          std::string_view at) const {
    const JsValue* timing_record = unsigned_envelope.prop("executionTiming");
    if (timing_record == nullptr) {
      return std::optional<JsValue>();
    }
    if (auto valid = timing::validate_timing(*timing_record, *timing_record); !valid) {
      return std::unexpected(valid.error());
    }
    const JsValue* outcome = unsigned_envelope.prop("result");
    if (outcome == nullptr) {
      outcome = unsigned_envelope.prop("error");
    }
    auto outcome_text = base::js::contract_canonical(*outcome);
    auto call_text = base::js::contract_canonical(call);
    if (!outcome_text || !call_text) {
      return std::optional<JsValue>();
    }
    JsObject payload;
    payload.set("timing", *timing_record);
    payload.set("resultDigest", JsValue(base::sha256_hex(*outcome_text)));
    payload.set("callDigest", JsValue(base::sha256_hex(*call_text)));
    payload.set("handDeviceId", JsValue("device-1"));
    payload.set("keyId", JsValue("key-1"));
    payload.set("signedAt", JsValue(at));
    auto payload_json = base::js::contract_canonical(JsValue(std::move(payload)));
    JsObject proof;
    proof.set("schema", JsValue("orrery.hand-execution-proof.v1"));
    proof.set("payloadJson", JsValue(*payload_json));
    proof.set("signatureBase64", JsValue(key_.sign_base64(*payload_json)));
    return std::optional<JsValue>(JsValue(std::move(proof)));
  }

  static bool verifies(std::string_view message, std::string_view signature_base64) {
    const auto signature = base::base64::decode(signature_base64);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, kSeed.data(), kSeed.size()),
        &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    return signature &&
           EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
           EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature->data()),
                            signature->size(),
                            reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
  }

private:
  static constexpr std::array<std::uint8_t, 32> kSeed = {
      0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60, 0xba, 0x84, 0x4a,
      0xf4, 0x92, 0xec, 0x2c, 0xc4, 0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32,
      0x69, 0x19, 0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60};
  device_key::DeviceKey key_;
};

TEST(ExecuteAdmitted, TimedAnswerCarriesAProofBindingItsTiming) {
  TestSigner signer;
  FakeRound round;
  const JsValue call = call_of("write_file", R"({"path":"a.txt"})");
  // The fake round with the test signer in place of its scripted one.
  struct SigningRound final : public AdmittedRound {
    FakeRound& inner;
    const TestSigner& signer;
    SigningRound(FakeRound& i, const TestSigner& s) : inner(i), signer(s) {}
    std::string_view lease_id() const override { return inner.lease_id(); }
    const JsValue* secret() const override { return inner.secret(); }
    void log(std::string_view line) override { inner.log(line); }
    double wall_ms() override { return inner.wall_ms(); }
    timing::ClockReading monotonic() override { return inner.monotonic(); }
    std::string clock_instance_id() const override { return inner.clock_instance_id(); }
    bool has_signer() const override { return true; }
    std::expected<std::optional<JsValue>, std::string> sign(const JsValue& e,
                                                            const JsValue& c,
                                                            std::string_view at) override {
      return signer.sign(e, c, at);
    }
    CancelVerdict should_cancel(std::string_view id, const JsValue* p) override {
      return inner.should_cancel(id, p);
    }
    std::optional<RemoteToolError> cash_admission(const JsValue& c,
                                                  const JsValue& p,
                                                  const JsValue& d) override {
      return inner.cash_admission(c, p, d);
    }
    JsValue with_cash_execution(JsValue r, const JsValue& p) override {
      return inner.with_cash_execution(std::move(r), p);
    }
    std::expected<RunOutcome, std::string> run_call(JsValue c, bool p) override {
      return inner.run_call(std::move(c), p);
    }
    std::expected<RunOutcome, std::string> confirm_with_owner(const JsValue& c,
                                                              const RemoteToolError& r) override {
      return inner.confirm_with_owner(c, r);
    }
    std::expected<void, ReleaseFailure> release(const ReleaseRequest& r) override {
      return inner.release(r);
    }
    std::expected<void, std::string> post_receipt(const JsValue& e) override {
      return inner.post_receipt(e);
    }
  } signing(round, signer);
  round.runs_outcomes = {
      RunOutcome(parse(R"({"bytes":3,"k":{"\ud83d\ude00":1,"\uff61":0.000001}})"))};
  ASSERT_TRUE(execute_admitted(signing, call, CashLookup{}, std::string("device-1"), JsValue()));
  ASSERT_EQ(round.posted.size(), 1U);
  const JsValue& answer = round.posted[0];
  const JsValue* proof = answer.prop("executionProof");
  ASSERT_NE(proof, nullptr);
  const std::string payload_json = *proof->prop("payloadJson")->get_if<std::string>();
  EXPECT_TRUE(
      TestSigner::verifies(payload_json, *proof->prop("signatureBase64")->get_if<std::string>()));
  const JsValue payload = parse(payload_json);
  EXPECT_EQ(*base::js::contract_canonical(*payload.prop("timing")),
            *base::js::contract_canonical(*answer.prop("executionTiming")));
  EXPECT_EQ(member(answer, "executionTiming", "coverage"), "\"complete\"");
  EXPECT_EQ(*payload.prop("resultDigest")->get_if<std::string>(),
            base::sha256_hex(*base::js::contract_canonical(*answer.prop("result"))));
  // The Derod checks the answer, proof and all, against the call it sent.
  const nlohmann::json there = nlohmann::json::parse(base::js::stringify(answer));
  const auto checked = orrery_protocol::wire::verify_tool_result_envelope(
      there, nlohmann::json::parse(base::js::stringify(call)), kSecret);
  EXPECT_TRUE(checked.has_value()) << checked.error().message;
}

TEST(MakeReceipt, SignerProofOrLoggedFailure) {
  const JsValue timing_record = parse(R"({"coverage":"complete"})");
  FakeRound proof;
  proof.signer = [] { return std::optional<JsValue>(parse(R"({"sig":"p"})")); };
  auto with_proof = make_receipt(proof, call_of("write_file"), false, JsValue(1), &timing_record);
  ASSERT_TRUE(with_proof.has_value());
  EXPECT_EQ(member(*with_proof, "executionProof"), R"({"sig":"p"})");
  EXPECT_EQ(proof.signed_at, "2023-11-14T22:13:20.000Z");

  FakeRound failing;
  failing.signer = []() -> std::expected<std::optional<JsValue>, std::string> {
    return std::unexpected(std::string("no key"));
  };
  auto unsigned_envelope =
      make_receipt(failing, call_of("write_file", "{}", ""), false, JsValue(1), &timing_record);
  ASSERT_TRUE(unsigned_envelope.has_value());
  EXPECT_EQ(member(*unsigned_envelope, "executionProof"), "-");
  EXPECT_EQ(failing.logs, std::vector<std::string>{
                              "[gateway] vuzed-avov: receipt for call? left unsigned: no key"});

  // Without a timing record the signer is not asked.
  FakeRound untimed;
  bool asked = false;
  untimed.signer = [&asked] {
    asked = true;
    return std::optional<JsValue>();
  };
  ASSERT_TRUE(make_receipt(untimed, call_of("write_file"), false, JsValue(1), nullptr));
  EXPECT_FALSE(asked);
}

}  // namespace
}  // namespace local_gateway::satellite::brain_hand::serve::transport
