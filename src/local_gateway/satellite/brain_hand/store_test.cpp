#include "local_gateway/satellite/brain_hand/store.hpp"

#include <string>

#include <gtest/gtest.h>

#include "base/js/json.hpp"

namespace local_gateway::satellite::brain_hand::store {
namespace {

using base::js::JsObject;
using base::js::JsValue;

constexpr std::string_view kSecret = "0123456789abcdef0123456789abcdef";

JsValue record_json(std::string_view text) {
  auto v = base::js::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : JsValue();
}

// A valid legacy record with `field` set to `value` (an empty value removes the field).
JsValue legacy_with(std::string_view field, std::optional<JsValue> value) {
  JsValue record = record_json(R"({"leaseId":"bhl_a1","secret":"0123456789abcdef0123456789abcdef",
    "cloud":"https://cloud.example","brainWorkerNodeId":"wn_b","handDeviceId":"dev_h",
    "workspaceRoot":"/w","capabilities":["read"],"epoch":1,"taskId":null})");
  auto& object = *record.get_if<JsObject>();
  if (value) {
    object.set(field, *value);
  } else {
    object.remove(field);
  }
  return record;
}

std::string store_text(std::string_view sentence) {
  return std::string(kStorePrefix) + std::string(sentence);
}

TEST(LeaseRecord, NormalizesFieldsAndRefusesEachFault) {
  const std::string non_bmp_secret = [] {
    std::string s;
    for (int i = 0; i < 16; ++i) {
      s += "\xF0\x9F\x98\x80";
    }
    return s;
  }();
  struct Case {
    std::string_view name;
    JsValue record;
    std::string_view field;  // checked on success
    std::string want;        // JSON of the normalised field, or the refusal message
    bool refused = false;
    std::optional<std::string> code = std::nullopt;
  };
  const Case cases[] = {
      {"capabilities trimmed, unique, sorted",
       legacy_with("capabilities", record_json(R"(["write"," read ","read",""])")), "capabilities",
       R"(["read","write"])"},
      {"empty capabilities", legacy_with("capabilities", record_json("[]")), "",
       store_text("capabilities must be a non-empty subset of read/write (got [])"), true},
      {"missing capabilities", legacy_with("capabilities", std::nullopt), "",
       store_text("capabilities must be a non-empty subset of read/write (got undefined)"), true},
      {"other capability", legacy_with("capabilities", record_json(R"(["exec"])")), "",
       store_text(R"(capabilities must be a non-empty subset of read/write (got ["exec"]))"), true},
      {"authorization mixed with null capabilities",
       [] {
         JsValue r = legacy_with("capabilities", JsValue(nullptr));
         r.get_if<JsObject>()->set("authorization", record_json(R"({"x":1})"));
         r.get_if<JsObject>()->set("leaseId", JsValue("bad id"));
         return r;
       }(),
       "", "authorization cannot be mixed with legacy capabilities/workspaceScope", true,
       "authorization_invalid"},
      {"31-character secret", legacy_with("secret", JsValue(std::string(31, 's'))), "",
       store_text("per-lease secret is missing or shorter than the 32-char kernel floor"), true},
      {"16 astral characters are 32 units", legacy_with("secret", JsValue(non_bmp_secret)),
       "secret", base::js::stringify(JsValue(non_bmp_secret))},
      {"epoch from digits", legacy_with("epoch", JsValue("12")), "epoch", "12"},
      {"epoch true", legacy_with("epoch", JsValue(true)), "epoch", "1"},
      {"epoch 0", legacy_with("epoch", JsValue(0)), "",
       store_text("epoch must be a positive integer"), true},
      {"epoch 1.5", legacy_with("epoch", JsValue(1.5)), "",
       store_text("epoch must be a positive integer"), true},
      {"epoch -1", legacy_with("epoch", JsValue(-1)), "",
       store_text("epoch must be a positive integer"), true},
      {"epoch missing", legacy_with("epoch", std::nullopt), "",
       store_text("epoch must be a positive integer"), true},
      {"epoch 2^53", legacy_with("epoch", JsValue(9007199254740992.0)), "",
       store_text("epoch must be a positive integer"), true},
      {"drive root", legacy_with("workspaceRoot", JsValue("C:\\w")), "workspaceRoot", R"("C:\\w")"},
      {"UNC root", legacy_with("workspaceRoot", JsValue("\\\\host\\w")), "workspaceRoot",
       R"("\\\\host\\w")"},
      {"relative root", legacy_with("workspaceRoot", JsValue("w")), "",
       store_text("workspaceRoot must be an absolute path"), true},
      {"drive without separator", legacy_with("workspaceRoot", JsValue("C:")), "",
       store_text("workspaceRoot must be an absolute path"), true},
      {"https origin", legacy_with("cloud", JsValue("https://CLOUD.example:443/")), "cloud",
       R"("https://cloud.example")"},
      {"loopback http keeps its port", legacy_with("cloud", JsValue("http://127.0.0.1:8080")),
       "cloud", R"("http://127.0.0.1:8080")"},
      {"plain http off loopback", legacy_with("cloud", JsValue("http://cloud.example")), "",
       store_text("lease cloud URL must use HTTPS (plain HTTP is allowed only on loopback)"), true},
      {"user name", legacy_with("cloud", JsValue("https://u@cloud.example")), "",
       store_text("lease cloud URL must be an origin without credentials, path, query, or "
                  "fragment"),
       true},
      {"path", legacy_with("cloud", JsValue("https://cloud.example/api")), "",
       store_text("lease cloud URL must be an origin without credentials, path, query, or "
                  "fragment"),
       true},
      {"query", legacy_with("cloud", JsValue("https://cloud.example/?a=1")), "",
       store_text("lease cloud URL must be an origin without credentials, path, query, or "
                  "fragment"),
       true},
      {"bare question mark", legacy_with("cloud", JsValue("https://cloud.example/?")), "cloud",
       R"("https://cloud.example")"},
      {"cloud missing", legacy_with("cloud", std::nullopt), "",
       store_text("lease cloud URL is invalid"), true},
      {"lease id trimmed", legacy_with("leaseId", JsValue(" bhl_a1 ")), "leaseId", R"("bhl_a1")"},
      {"bare prefix", legacy_with("leaseId", JsValue("bhl_")), "",
       store_text("\"bhl_\" is not a VidudOdede id (bhl_\u2026)"), true},
      {"slash in id", legacy_with("leaseId", JsValue("bhl_a/b")), "",
       store_text("\"bhl_a/b\" is not a VidudOdede id (bhl_\u2026)"), true},
      {"165-byte id", legacy_with("leaseId", JsValue("bhl_" + std::string(161, 'a'))), "",
       store_text("\"bhl_" + std::string(161, 'a') + "\" is not a VidudOdede id (bhl_\u2026)"),
       true},
      {"id missing", legacy_with("leaseId", std::nullopt), "",
       store_text("\"undefined\" is not a VidudOdede id (bhl_\u2026)"), true},
      {"task 42", legacy_with("taskId", JsValue(42)), "taskId", R"("42")"},
      {"task 0", legacy_with("taskId", JsValue(0)), "taskId", "null"},
      {"task empty", legacy_with("taskId", JsValue("")), "taskId", "null"},
      {"brain node blank", legacy_with("brainWorkerNodeId", JsValue("  ")), "",
       store_text("brainWorkerNodeId is required"), true},
      {"hand device missing", legacy_with("handDeviceId", std::nullopt), "",
       store_text("handDeviceId is required"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = normalize_record(reader(c.record), true);
    if (c.refused) {
      ASSERT_FALSE(got.has_value());
      ASSERT_EQ(got.error().kind, js::PairFail::Kind::Js);
      EXPECT_EQ(got.error().js.message, c.want);
      EXPECT_EQ(got.error().js.code, c.code);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().diagnostic();
      EXPECT_EQ(base::js::stringify(*got->prop(c.field)), c.want);
    }
  }
}

TEST(LeaseRecord, KeyOrderOfBothForms) {
  auto legacy = normalize_record(reader(legacy_with("extra", JsValue(1))), true);
  ASSERT_TRUE(legacy.has_value());
  std::string keys;
  for (const auto& e : legacy->get_if<JsObject>()->entries) {
    keys += e.key + ",";
  }
  EXPECT_EQ(keys,
            "leaseId,secret,cloud,brainWorkerNodeId,handDeviceId,workspaceRoot,workspaceScope,"
            "provenancePolicy,capabilities,epoch,taskId,");
  JsValue formal = legacy_with("capabilities", std::nullopt);
  formal.get_if<JsObject>()->set(
      "authorization", record_json(R"({"schema":"orrery.hand-authorization.v1","grants":[]})"));
  auto normalized = normalize_record(reader(formal), true);
  ASSERT_TRUE(normalized.has_value()) << normalized.error().diagnostic();
  keys.clear();
  for (const auto& e : normalized->get_if<JsObject>()->entries) {
    keys += e.key + ",";
  }
  EXPECT_EQ(keys,
            "authorization,leaseId,secret,cloud,brainWorkerNodeId,handDeviceId,workspaceRoot,"
            "provenancePolicy,epoch,taskId,");
  formal.get_if<JsObject>()->set("authorization", record_json(R"({"schema":"x","grants":[]})"));
  auto refused = normalize_record(reader(formal), true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().js.code,
            std::optional<std::string>("authorization_schema_unsupported"));
  EXPECT_TRUE(normalize_record(reader(formal), false).has_value());
}

TEST(PairingString, RoundTripsAndRefuses) {
  const JsValue record = legacy_with("taskId", JsValue("t"));
  auto encoded = encode_pairing(record);
  ASSERT_TRUE(encoded.has_value());
  EXPECT_TRUE(encoded->starts_with("bhp1."));
  auto decoded = decode_pairing(" \t" + *encoded + "\n");
  ASSERT_TRUE(decoded.has_value()) << decoded.error().diagnostic();
  EXPECT_EQ(base::js::stringify(*decoded),
            base::js::stringify(*normalize_record(reader(record), true)));
  struct Case {
    std::string_view name;
    std::string text;
    js::PairFail want;
  };
  const Case cases[] = {
      {"upper-case prefix", "BHP1." + encoded->substr(5),
       store_refusal("pairing string must start with bhp1.")},
      {"bare prefix", "bhp1.",
       store_refusal(
           "pairing string is not decodable \u2014 copy the whole line from `orrery brain lease`")},
      {"null payload", "bhp1.bnVsbA",  // base64url of "null"
       js::PairFail::of(js::JsError::type_error("Cannot destructure 'payload' as it is null."))},
      {"array payload", "bhp1.W10",  // "[]": every field absent
       store_refusal("capabilities must be a non-empty subset of read/write (got undefined)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = decode_pairing(c.text);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.want) << got.error().diagnostic();
  }
}

TEST(LeaseRecord, ServesHand) {
  struct Case {
    std::string_view record;
    bool want;
  };
  const Case cases[] = {
      {R"({"role":"hand"})", true},
      {R"({"role":"brain","admittedRoot":{"realpath":"/w"},"lastSeq":0})", true},
      {R"({"role":"brain","admittedRoot":{"realpath":"/w"},"lastSeq":"0"})", false},
      {R"({"role":"brain","admittedRoot":{"realpath":"/w"},"lastSeq":1.5})", false},
      {R"({"role":"brain","lastSeq":0})", false},
      {R"("hand")", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    EXPECT_EQ(serves_hand(record_json(c.record)), c.want);
  }
}

}  // namespace
}  // namespace local_gateway::satellite::brain_hand::store
