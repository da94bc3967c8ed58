#include "local_gateway/satellite/brain_hand/serve/envelope.hpp"

#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/js/json.hpp"
#include "base/sha256.hpp"
#include "orrery_protocol/wire/envelope.hpp"
#include "testing/fake_random.hpp"

namespace local_gateway::satellite::brain_hand::serve::envelope {
namespace {

using base::js::JsObject;
using base::js::JsValue;
using Json = nlohmann::json;

const std::string kSecret = "0123456789abcdef0123456789abcdef";

JsValue parse(const std::string& text) {
  auto value = base::js::parse(text, base::js::kPeerParse);
  EXPECT_TRUE(value.has_value()) << value.error().message;
  return value.value_or(JsValue());
}

// Signs `object` in place under `secret`, as a JavaScript Derod would.
void sign(JsValue& value, const std::string& secret = kSecret) {
  JsObject& object = *value.get_if<JsObject>();
  object.set("sig", JsValue(hmac_hex(secret, signed_body(object))));
}

JsValue call_envelope() {
  JsValue call = parse(R"({"schema":"orrery.remote-tool-call.v1","alg":"hmac-sha256",
      "callId":"call_1","leaseId":"lease-1","epoch":4,"seq":8,"tool":"write_file",
      "args":{"path":"a.txt","content":"x","nested":{"b":1,"a":[1,2.5,"\u00e9"]}}})");
  sign(call);
  return call;
}

struct Lease {
  std::string lease_id = "lease-1";
  std::vector<std::string> capabilities{"read", "write"};
  std::optional<JsValue> epoch = JsValue(4);
  double max_seq = 7;
  std::optional<JsValue> secret = JsValue(kSecret);

  [[nodiscard]] EnvelopeVerifier verifier() const {
    return EnvelopeVerifier{lease_id, capabilities, epoch ? &*epoch : nullptr, max_seq,
                            secret ? &*secret : nullptr};
  }
};

std::string failure_text(const std::expected<void, VerifyFailure>& r) {
  if (r) {
    return "accepted";
  }
  if (const auto* e = std::get_if<RemoteToolError>(&r.error())) {
    return e->code + ": " + e->message;
  }
  return "plain: " + std::get<PlainFailure>(r.error()).message;
}

TEST(CallEnvelope, RefusalsInCheckOrder) {
  struct Case {
    std::string_view name;
    std::function<void(JsValue&, Lease&)> change;
    bool resign;
    std::string expected;
  };
  const auto set = [](std::string_view key, JsValue v) {
    return [key = std::string(key), v](JsValue& call, Lease&) {
      call.get_if<JsObject>()->set(key, v);
    };
  };
  const Case cases[] = {
      {"accepted", [](JsValue&, Lease&) {}, false, "accepted"},
      {"string envelope", [](JsValue& c, Lease&) { c = JsValue("x"); }, false,
       "envelope_invalid: envelope must be an object"},
      {"array envelope", [](JsValue& c, Lease&) { c = JsValue(base::js::JsArray{}); }, false,
       "schema_invalid: unknown schema \"undefined\""},
      {"numeric schema", set("schema", JsValue(1)), true, "schema_invalid: unknown schema \"1\""},
      {"upper-case alg", set("alg", JsValue("HMAC-SHA256")), true,
       "alg_invalid: unsupported alg \"HMAC-SHA256\""},
      {"31-unit secret", [](JsValue&, Lease& l) { l.secret = JsValue(kSecret.substr(1)); }, false,
       "secret_invalid: remote tool channel requires a per-lease secret of at least 32 chars"},
      {"missing secret", [](JsValue&, Lease& l) { l.secret.reset(); }, false,
       "secret_invalid: remote tool channel requires a per-lease secret of at least 32 chars"},
      {"secret 0", [](JsValue&, Lease& l) { l.secret = JsValue(0); }, false,
       "secret_invalid: remote tool channel requires a per-lease secret of at least 32 chars"},
      {"wrong secret", [](JsValue&, Lease& l) { l.secret = JsValue(kSecret + "!"); }, false,
       "sig_invalid: envelope signature does not verify"},
      {"missing sig", [](JsValue& c, Lease&) { c.get_if<JsObject>()->remove("sig"); }, false,
       "sig_invalid: envelope signature does not verify"},
      {"empty sig", set("sig", JsValue("")), false,
       "sig_invalid: envelope signature does not verify"},
      {"non-ASCII sig",
       [](JsValue& c, Lease&) {
         std::string sig = *c.get_if<JsObject>()->get("sig")->get_if<std::string>();
         sig.replace(0, 1, "\xC3\xA9");
         c.get_if<JsObject>()->set("sig", JsValue(sig));
       },
       false, "plain: Input buffers must have the same byte length"},
      {"upper-case sig",
       [](JsValue& c, Lease&) {
         std::string sig = *c.get_if<JsObject>()->get("sig")->get_if<std::string>();
         for (char& ch : sig) {
           ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         }
         c.get_if<JsObject>()->set("sig", JsValue(sig));
       },
       false, "sig_invalid: envelope signature does not verify"},
      {"member added after signing", set("extra", JsValue(1)), false,
       "sig_invalid: envelope signature does not verify"},
      {"undefined member added after signing", set("extra", JsValue(base::js::kUndefined)), false,
       "sig_invalid: envelope signature does not verify"},
      {"admitted id padded", [](JsValue&, Lease& l) { l.lease_id = " lease-1\n"; }, false,
       "accepted"},
      {"envelope id padded", set("leaseId", JsValue(" lease-1")), true,
       "lease_mismatch: envelope lease does not match the admitted VidudOdede"},
      {"another lease's call", set("leaseId", JsValue("lease-2")), true,
       "lease_mismatch: envelope lease does not match the admitted VidudOdede"},
      {"no current epoch", [](JsValue&, Lease& l) { l.epoch.reset(); }, false,
       "epoch_invalid: verifier requires the current fencing epoch"},
      {"fractional current epoch", [](JsValue&, Lease& l) { l.epoch = JsValue(4.5); }, false,
       "epoch_invalid: verifier requires the current fencing epoch"},
      {"fenced epoch", set("epoch", JsValue(3)), true,
       "epoch_fenced: envelope epoch 3 is fenced (current 4)"},
      {"text epoch", set("epoch", JsValue("4")), true,
       "epoch_fenced: envelope epoch 4 is fenced (current 4)"},
      {"old seq", set("seq", JsValue(7)), true, "seq_replayed: seq 7 does not advance past 7"},
      {"fractional seq", set("seq", JsValue(8.5)), true,
       "seq_replayed: seq 8.5 does not advance past 7"},
      {"text seq", set("seq", JsValue("8")), true, "seq_replayed: seq 8 does not advance past 7"},
      {"unsafe seq", set("seq", JsValue(9007199254740992.0)), true,
       "seq_replayed: seq 9007199254740992 does not advance past 7"},
      {"NaN highest seen", [](JsValue&, Lease& l) { l.max_seq = std::nan(""); }, false, "accepted"},
      {"unknown tool", set("tool", JsValue("format_disk")), true,
       "tool_unknown: tool \"format_disk\" is not in the signed Derod/Dezi contract"},
      {"missing tool", [](JsValue& c, Lease&) { c.get_if<JsObject>()->remove("tool"); }, true,
       "tool_unknown: tool \"undefined\" is not in the signed Derod/Dezi contract"},
      {"write tool on a read lease", [](JsValue&, Lease& l) { l.capabilities = {"read"}; }, false,
       "capability_denied: tool \"write_file\" requires the write capability"},
      {"read tool without capabilities",
       [](JsValue& c, Lease& l) {
         l.capabilities = {"READ"};
         c.get_if<JsObject>()->set("tool", JsValue("read_file"));
       },
       true, "capability_denied: tool \"read_file\" requires the read capability"},
      {"read tool on a write lease",
       [](JsValue& c, Lease& l) {
         l.capabilities = {"write"};
         c.get_if<JsObject>()->set("tool", JsValue("read_file"));
       },
       true, "accepted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JsValue call = call_envelope();
    Lease lease;
    c.change(call, lease);
    if (c.resign) {
      sign(call);
    }
    EXPECT_EQ(failure_text(verify_authorized_tool_call_envelope(call, lease.verifier(), false)),
              c.expected);
  }
}

TEST(CallEnvelope, CloudAuthorizationReplacesOnlyTheCapabilityTest) {
  Lease lease;
  lease.capabilities = {"read"};
  const JsValue call = call_envelope();
  EXPECT_EQ(failure_text(verify_authorized_tool_call_envelope(call, lease.verifier(), true)),
            "accepted");
  JsValue unknown = call;
  unknown.get_if<JsObject>()->set("tool", JsValue("format_disk"));
  sign(unknown);
  EXPECT_EQ(failure_text(verify_authorized_tool_call_envelope(unknown, lease.verifier(), true)),
            "tool_unknown: tool \"format_disk\" is not in the signed Derod/Dezi contract");
}

TEST(CallEnvelope, SignatureIgnoresMemberOrderAtEveryDepth) {
  const JsValue call = call_envelope();
  // The same members in reverse order, at the top and inside args.
  JsValue reordered =
      parse(R"({"sig":")" + *call.get_if<JsObject>()->get("sig")->get_if<std::string>() +
            R"(","args":{"nested":{"a":[1,2.5,"é"],"b":1},"content":"x",
      "path":"a.txt"},"tool":"write_file","seq":8,"epoch":4,"leaseId":"lease-1",
      "callId":"call_1","alg":"hmac-sha256","schema":"orrery.remote-tool-call.v1"})");
  EXPECT_EQ(
      failure_text(verify_authorized_tool_call_envelope(reordered, Lease().verifier(), false)),
      "accepted");
}

// Arguments a C++ Derod can hand to its call builder, including the values whose wire form and
// JavaScript channel form differ.
Json generated_args(std::mt19937& gen, int depth) {
  const auto pick = [&gen](int n) { return std::uniform_int_distribution<int>(0, n - 1)(gen); };
  const char* const keys[] = {"a",  "B", "\xEF\xBD\xA1",     "\xF0\x9F\x98\x80", "z1",
                              "10", "2", "\xF0\x9F\x98\x80x"};
  const double floats[] = {2.0, 1e16, -0.0, 0.000001, 0.0000015, 1.5, 1e21, 2e19, -3.0, 0.1};
  switch (depth > 4 ? pick(4) : pick(6)) {
    case 0:
      return std::uniform_int_distribution<std::int64_t>(-9007199254740991, 9007199254740991)(gen);
    case 1:
      return floats[pick(10)];
    case 2:
      return pick(2) == 0 ? Json("\xF0\x9F\x98\x80") : Json("line\n\"q\"");
    case 3:
      return pick(2) == 0 ? Json(nullptr) : Json(pick(2) == 0);
    case 4: {
      Json array = Json::array();
      for (int i = pick(4); i > 0; --i) {
        array.push_back(generated_args(gen, depth + 1));
      }
      return array;
    }
    default: {
      Json object = Json::object();
      for (int i = pick(5); i > 0; --i) {
        object[keys[pick(8)]] = generated_args(gen, depth + 1);
      }
      return object;
    }
  }
}

TEST(CallEnvelope, CallsTheDerodSignsVerifyHereAndResultsVerifyThere) {
  std::mt19937 gen(104);
  orrery_testing::FakeRandom random;
  std::vector<Json> args;
  for (int i = 0; i < 300; ++i) {
    args.push_back(Json{{"data", generated_args(gen, 0)}});
  }
  for (double d : {2.0, 1e16, -0.0, 0.000001, 2e19}) {
    args.push_back(Json{{"\xF0\x9F\x98\x80", d}, {"\xEF\xBD\xA1", d}});
  }
  Json deep = 2.0;
  for (int i = 0; i < 4000; ++i) {
    deep = Json::array({std::move(deep)});
  }
  args.push_back(Json{{"deep", std::move(deep)}});
  Lease lease;
  lease.max_seq = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    auto call = orrery_protocol::wire::create_authorized_tool_call_envelope(
        "lease-1", 4, static_cast<std::int64_t>(i + 1), "read_file", args[i], kSecret, "call_1",
        nullptr, random);
    ASSERT_TRUE(call.has_value()) << call.error().message;
    const std::string text = call->dump();
    SCOPED_TRACE(text.substr(0, 300));
    const JsValue here = parse(text);
    ASSERT_EQ(failure_text(verify_authorized_tool_call_envelope(here, lease.verifier(), false)),
              "accepted");
    // Answer with the call's own arguments as the result: the Derod checks it in wire form.
    const JsValue result = *here.get_if<JsObject>()->get("args");
    auto answer = create_tool_result_envelope(CallIds::of(here), false, result, &*lease.secret,
                                              nullptr, nullptr);
    ASSERT_TRUE(answer.has_value());
    const Json there = Json::parse(base::js::stringify(*answer));
    const auto checked = orrery_protocol::wire::verify_tool_result_envelope(there, *call, kSecret);
    EXPECT_TRUE(checked.has_value()) << checked.error().message;
  }
}

TEST(ResultEnvelope, MembersInOrderAndErrorBody) {
  const JsValue call = call_envelope();
  RemoteToolError error = RemoteToolError::make("", std::string(500, 'm'));
  error.certainty = "not_started";
  error.cash_execution = JsValue(0);  // falsy: left out
  const JsValue timing = parse(R"({"schema":"t"})");
  const JsValue secret(kSecret);
  auto envelope =
      create_tool_result_envelope(CallIds::of(call), true, error, &secret, &timing, nullptr);
  ASSERT_TRUE(envelope.has_value());
  const std::string text = base::js::stringify(*envelope);
  const std::string sig = *envelope->get_if<JsObject>()->get("sig")->get_if<std::string>();
  EXPECT_EQ(text,
            R"({"schema":"orrery.remote-tool-result.v1","alg":"hmac-sha256","callId":"call_1",)"
            R"("leaseId":"lease-1","epoch":4,"seq":8,"ok":false,"executionTiming":{"schema":"t"},)"
            R"("error":{"code":"error","message":")" +
                std::string(300, 'm') + R"(","executionCertainty":"not_started"},"sig":")" + sig +
                "\"}");
  // An empty message becomes the class name; a result carries `result`.
  auto empty = create_tool_result_envelope(CallIds::of(call), true, RemoteToolError::make("x", ""),
                                           &secret, nullptr, nullptr);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(base::js::stringify(*empty->get_if<JsObject>()->get("error")),
            R"({"code":"x","message":"RemoteToolError"})");
}

TEST(ResultEnvelope, CallWithoutIdentifiersSignsUndefined) {
  const CallIds ids = CallIds::of(JsValue("not an object"));
  EXPECT_TRUE(ids.call_id.is<base::js::JsUndefined>());
  const JsValue secret(kSecret);
  auto envelope = create_tool_result_envelope(ids, false, JsValue(1), &secret, nullptr, nullptr);
  ASSERT_TRUE(envelope.has_value());
  // Undefined members are signed as the bare word and left out of the JSON text.
  const std::string body = signed_body(*envelope->get_if<JsObject>());
  EXPECT_NE(body.find("\"callId\":undefined"), std::string::npos) << body;
  EXPECT_EQ(base::js::stringify(*envelope).find("callId"), std::string::npos);
}

TEST(ResultEnvelope, UnusableSecretLeavesNoEnvelope) {
  const JsValue short_secret("short");
  for (const JsValue* secret : {static_cast<const JsValue*>(nullptr), &short_secret}) {
    auto envelope = create_tool_result_envelope(CallIds::of(call_envelope()), false, JsValue(1),
                                                secret, nullptr, nullptr);
    ASSERT_FALSE(envelope.has_value());
    EXPECT_EQ(envelope.error().code, "secret_invalid");
    EXPECT_EQ(envelope.error().message.find("short"), std::string::npos);
  }
}

TEST(ContentDigest, CountsUtf8BytesAndHashesThem) {
  EXPECT_EQ(
      base::js::stringify(content_digest("")),
      R"({"bytes":0,"sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",)"
      R"("digestAlg":"sha256","digestSource":"hand-execution-device"})");
  const JsValue two = content_digest("\xC3\xA9");
  EXPECT_EQ(*two.get_if<JsObject>()->get("bytes")->get_if<double>(), 2);
  EXPECT_EQ(*two.get_if<JsObject>()->get("sha256")->get_if<std::string>(),
            base::sha256_hex("\xC3\xA9"));
}

}  // namespace
}  // namespace local_gateway::satellite::brain_hand::serve::envelope
