#include "orrery_protocol/wire/canonical.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "workflow_protocol/canonical.hpp"

namespace orrery_protocol::wire {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kSecret32 = "0123456789abcdef0123456789abcdef";

TEST(CanonicalJson, WritesValuesByTheCanonicalRules) {
  struct Case {
    std::string_view name;
    std::string_view input;  // JSON text read by the program's reader
    std::string_view expected;
  };
  const Case cases[] = {
      {"literals", R"([null,true,false])", "[null,true,false]"},
      {"member order", R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
      {"white space", " { \"a\" : [ 1 , 2 ] , \"b\" : { } , \"c\" : [ ] } ",
       R"({"a":[1,2],"b":{},"c":[]})"},
      {"key order bytes", R"({"b":0,"aa":0,"a":0,"Z":0,"é":0})",
       R"({"Z":0,"a":0,"aa":0,"b":0,"é":0})"},
      {"integer", "1", "1"},
      {"negative integer", "-42", "-42"},
      {"u64 max", "18446744073709551615", "18446744073709551615"},
      {"i64 min", "-9223372036854775808", "-9223372036854775808"},
      {"float one", "1.0", "1.0"},
      {"float from exponent", "1e2", "100.0"},
      {"half", "0.5", "0.5"},
      {"lower bound", "0.00001", "0.00001"},
      {"below lower bound", "0.000001", "1e-6"},
      {"small", "1.5e-7", "1.5e-7"},
      {"upper positional", "1e15", "1000000000000000.0"},
      {"just below 1e16", "9999999999999998.0", "9999999999999998.0"},
      {"upper bound", "1e16", "1e+16"},
      {"large with digits", "1.2345e20", "1.2345e+20"},
      {"max double", "1.7976931348623157e308", "1.7976931348623157e+308"},
      {"min subnormal", "5e-324", "5e-324"},
      {"shortest digits", "0.1", "0.1"},
      {"sum digits", "0.30000000000000004", "0.30000000000000004"},
      {"negative float", "-2.5", "-2.5"},
      {"negative exp", "-1e-7", "-1e-7"},
      {"positional digits", "123.456", "123.456"},
      {"too big for u64", "18446744073709551616", "1.8446744073709552e+19"},
      {"zero float", "0.0", "0.0"},
      {"string escapes", R"("q\" b\\ t\t n\n r\r f\f b\b u\u001f \u0001 / é \u007f")",
       "\"q\\\" b\\\\ t\\t n\\n r\\r f\\f b\\b u\\u001f \\u0001 / \xC3\xA9 \x7F\""},
      {"escaped solidus unescaped", R"("a\/b")", R"("a/b")"},
      {"astral", R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json value = Json::parse(c.input);
    EXPECT_EQ(canonical_json(value), c.expected);
  }
}

TEST(CanonicalJson, FloatTextReadsBackToTheSameDouble) {
  std::mt19937_64 rng(20261217);
  for (int i = 0; i < 20000; ++i) {
    std::uint64_t bits = rng();
    double d = 0;
    std::memcpy(&d, &bits, sizeof d);
    if (!std::isfinite(d)) {
      continue;
    }
    const std::string text = canonical_json(Json(d));
    char* end = nullptr;
    const double back = std::strtod(text.c_str(), &end);
    ASSERT_EQ(*end, '\0') << text;
    ASSERT_EQ(std::memcmp(&back, &d, sizeof d), 0) << text;
    ASSERT_NE(text.find_first_of(".e"), std::string::npos) << text;
  }
}

// This writer is not the RFC 8785 writer of the workflow records, and signatures already made
// depend on its forms: pins each place where the two give different text for the same value.
TEST(CanonicalJson, DiffersFromTheRfc8785WriterWhereSignaturesDependOnIt) {
  struct Case {
    std::string_view name;
    Json value;
    std::string_view ours;
    std::string_view rfc8785;  // empty: the RFC 8785 writer refuses the value
  };
  const Case cases[] = {
      {"keys in UTF-8 byte order, not UTF-16 order", Json{{"\U0001F600", 1}, {"\uFFFF", 2}},
       "{\"\uFFFF\":2,\"\U0001F600\":1}", "{\"\U0001F600\":1,\"\uFFFF\":2}"},
      {"integer beyond 2^53 kept exact", Json(9007199254740993ULL), "9007199254740993",
       "9007199254740992"},
      {"whole float keeps its point", Json(1.0), "1.0", "1"},
      {"large float in exponent form", Json(1e16), "1e+16", "10000000000000000"},
      {"small float in exponent form", Json(1e-6), "1e-6", "0.000001"},
      {"negative zero keeps its sign", Json(-0.0), "-0.0", "0"},
      {"NaN written as null", Json(std::numeric_limits<double>::quiet_NaN()), "null", ""},
      {"infinity written as null", Json(std::numeric_limits<double>::infinity()), "null", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(canonical_json(c.value), c.ours);
    const auto rfc = workflow_protocol::canonical::canonical_json(c.value);
    if (c.rfc8785.empty()) {
      ASSERT_FALSE(rfc.has_value());
      EXPECT_EQ(rfc.error().message, "invalid float value");
    } else {
      ASSERT_TRUE(rfc.has_value()) << rfc.error().message;
      EXPECT_EQ(*rfc, c.rfc8785);
    }
  }
}

TEST(SignedBody, DropsOnlyTheTopLevelSig) {
  const Json plain = Json::parse(R"({"tool":"x","args":{"sig":1}})");
  Json with_sig = plain;
  with_sig["sig"] = Json::array({1, 2});
  ASSERT_TRUE(signed_body(plain).has_value());
  EXPECT_EQ(*signed_body(with_sig), *signed_body(plain));
  EXPECT_EQ(*signed_body(plain), R"({"args":{"sig":1},"tool":"x"})");
  Json nested_changed = plain;
  nested_changed["args"]["sig"] = 2;
  EXPECT_NE(*signed_body(nested_changed), *signed_body(plain));

  const auto bad = signed_body(Json::array());
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().code, "envelope_invalid");
  EXPECT_EQ(bad.error().message, "envelope must be an object");
}

// Expected tags computed once with `openssl dgst -sha256 -hmac KEY`, independently of this code.
TEST(HmacHex, MatchesIndependentlyComputedTags) {
  struct Case {
    std::string_view name;
    std::string secret;
    std::string_view text;
    std::string_view tag;
  };
  const Case cases[] = {
      {"envelope", std::string(kSecret32),
       R"({"alg":"hmac-sha256","args":{"path":"a.txt"},"callId":"call_1","epoch":3,"leaseId":"lease-1","schema":"orrery.remote-tool-call.v1","seq":7,"tool":"read_file"})",
       "4d7a4adba7e5bdc733890dbfddcb9ac6a43b3ed9bf975bf36fd95ea71b66e8b9"},
      {"empty text", std::string(kSecret32), "",
       "796cd3078af14636753d26b3b5555422ff55a3e261cf847b48e95371b9bd0aa2"},
      {"key longer than a block", std::string(100, 'k'), "hello",
       "3fd578d761a4f6703009e92d2e8a0aea22ab9ab50d4ad250dc95d8c369dec3f5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto tag = hmac_hex(c.secret, c.text);
    ASSERT_TRUE(tag.has_value()) << tag.error().message;
    EXPECT_EQ(*tag, c.tag);
  }
}

TEST(HmacHex, RefusesShortSecrets) {
  const auto short_secret = hmac_hex(kSecret32.substr(1), "x");
  ASSERT_FALSE(short_secret.has_value());
  EXPECT_EQ(short_secret.error().code, "secret_invalid");
  EXPECT_EQ(short_secret.error().message,
            "remote tool channel requires a per-lease secret of at least 32 chars");
  EXPECT_EQ(short_secret.error().kind, WireErrorKind::Protocol);
  EXPECT_FALSE(short_secret.error().status.has_value());
}

TEST(SignEnvelope, SignsTheCanonicalBodyWhateverTheMemberOrder) {
  const Json a = Json::parse(
      R"({"tool":"read_file","seq":7,"schema":"orrery.remote-tool-call.v1","leaseId":"lease-1",
          "epoch":3,"callId":"call_1","args":{"path":"a.txt"},"alg":"hmac-sha256","sig":"zz"})");
  const auto sig = sign_envelope(kSecret32, a);
  ASSERT_TRUE(sig.has_value());
  EXPECT_EQ(*sig, "4d7a4adba7e5bdc733890dbfddcb9ac6a43b3ed9bf975bf36fd95ea71b66e8b9");

  const auto both_bad = sign_envelope("short", Json(3));
  ASSERT_FALSE(both_bad.has_value());
  EXPECT_EQ(both_bad.error().code, "envelope_invalid");
}

// Signing streams the body into the HMAC in pieces; the tag must equal the HMAC of the whole
// body text, for bodies of many pieces (long arrays, one long text, nested objects) and keys of
// every length.
TEST(SignEnvelope, StreamedBodyGivesTheTagOfTheWholeText) {
  Json rows = Json::array();
  for (int i = 0; i < 20000; ++i) {
    rows.push_back(Json{{"i", i}, {"t", "caf\u00e9 \"x\"\n"}, {"f", i / 7.0}});
  }
  struct Case {
    std::string_view name;
    Json envelope;
    std::string secret;
  };
  const Case cases[] = {
      {"many members", Json{{"result", rows}, {"sig", "old"}, {"a", 1}}, std::string(kSecret32)},
      {"one long text", Json{{"result", std::string(300000, 'y')}}, std::string(kSecret32)},
      {"nested", Json{{"result", Json{{"deep", Json{{"rows", rows}}}}}}, std::string(100, 'k')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto body = signed_body(c.envelope);
    ASSERT_TRUE(body.has_value());
    ASSERT_GT(body->size(), 65536u);
    const auto whole = hmac_hex(c.secret, *body);
    const auto streamed = sign_envelope(c.secret, c.envelope);
    ASSERT_TRUE(whole.has_value() && streamed.has_value());
    EXPECT_EQ(*streamed, *whole);
  }
}

TEST(SignaturesEqual, ExactBytesOnly) {
  EXPECT_TRUE(signatures_equal("abcd", "abcd"));
  EXPECT_FALSE(signatures_equal("abcd", "ABCD"));
  EXPECT_FALSE(signatures_equal("abcd", "abc"));
  EXPECT_FALSE(signatures_equal("abcd", ""));
  EXPECT_TRUE(signatures_equal("", ""));
}

}  // namespace
}  // namespace orrery_protocol::wire
