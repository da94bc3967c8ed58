#include "workflow_protocol/canonical.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/node_oracle.hpp"
#include "workflow_protocol/model/common.hpp"

namespace workflow_protocol::canonical {
namespace {

using nlohmann::json;

std::string canon(const json& value) {
  auto text = canonical_json(value);
  EXPECT_TRUE(text.has_value());
  return text.value_or("");
}

// RFC 8785's own samples (number forms of Appendix B and the sorting sample of 3.2.3) and the
// rules a careless writer gets wrong.
TEST(CanonicalJson, WritesRfc8785Forms) {
  struct Case {
    std::string_view name;
    json value;
    std::string_view text;
  };
  const Case cases[] = {
      {"one as float", json(1.0), "1"},
      {"one and a half", json(1.5), "1.5"},
      {"1e21", json(1e21), "1e+21"},
      {"1e-7", json(1e-7), "1e-7"},
      {"negative zero", json(-0.0), "0"},
      {"1e16", json(1e16), "10000000000000000"},
      {"1e-6", json(1e-6), "0.000001"},
      {"rfc sample 333333333.33333329", json(333333333.33333329), "333333333.3333333"},
      {"rfc sample 1e30", json(1e30), "1e+30"},
      {"rfc sample 4.50", json(4.50), "4.5"},
      {"rfc sample 2e-3", json(2e-3), "0.002"},
      {"rfc sample 0.000000000000000000000000001", json(1e-27), "1e-27"},
      {"rfc sample max double", json(1.7976931348623157e308), "1.7976931348623157e+308"},
      {"2^53 + 1 as an integer", json(9007199254740993ULL), "9007199254740992"},
      {"-(2^53 + 1)", json(-9007199254740993LL), "-9007199254740992"},
      {"2^64 - 1", json(18446744073709551615ULL), "18446744073709552000"},
      {"escapes", json("\"\\\b\f\n\r\t\x01/\xC3\xA9"), R"("\"\\\b\f\n\r\t\u0001/é")"},
      {"empty containers", json::parse(R"({"a":{},"b":[]})"), R"({"a":{},"b":[]})"},
      {"worked example", json::parse(R"({"b":1.0,"a":[true,null]})"), R"({"a":[true,null],"b":1})"},
      {"capital B before small a", json::parse(R"({"a":1,"B":2})"), R"({"B":2,"a":1})"},
      {"U+00E9 after z", json::parse(R"({"é":1,"z":2})"), R"({"z":2,"é":1})"},
      {"astral key before U+FFFF (UTF-16 order, not UTF-8)",
       json::parse("{\"\xEF\xBF\xBF\":1,\"\xF0\x9F\x98\x80\":2}"),
       "{\"\xF0\x9F\x98\x80\":2,\"\xEF\xBF\xBF\":1}"},
      {"nested objects each sorted",
       json::parse(R"({"z":{"y":1,"x":[{"d":1,"c":2}]},"a":0})"),
       R"({"a":0,"z":{"x":[{"c":2,"d":1}],"y":1}})"},
      // RFC 8785 section 3.2.3 sorting sample.
      {"rfc sorting sample",
       json::parse("{\"\\u20ac\":\"Euro Sign\",\"\\r\":\"Carriage Return\",\"\\ufb33\":\"Hebrew "
                   "Letter Dalet With Dagesh\",\"1\":\"One\",\"\\ud83d\\ude00\":\"Emoji: Grinning "
                   "Face\",\"\\u0080\":\"Control\",\"\\u00f6\":\"Latin Small Letter O With "
                   "Diaeresis\"}"),
       "{\"\\r\":\"Carriage Return\",\"1\":\"One\",\"\xC2\x80\":\"Control\",\"\xC3\xB6\":\"Latin "
       "Small Letter O With Diaeresis\",\"\xE2\x82\xAC\":\"Euro "
       "Sign\",\"\xF0\x9F\x98\x80\":\"Emoji: Grinning Face\",\"\xEF\xAC\xB3\":\"Hebrew Letter "
       "Dalet With Dagesh\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(canon(c.value), c.text);
  }
}

TEST(CanonicalSha256, DigestTextAndSameDigestForSameCanonicalForm) {
  const auto a = canonical_sha256(json::parse(R"({"b": 1.0, "a": [true, null]})"));
  const auto b = canonical_sha256(json::parse(R"({"a":[true,null],"b":1})"));
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(*a, *b);
  // sha256 of the 23 bytes {"a":[true,null],"b":1}, computed with Python's hashlib.
  EXPECT_EQ(*a, "sha256:51705a2c9eb3e7e410a58f696a770c3ac3885a0cf43eb7fc88f5e47c11d4d30d");
  EXPECT_EQ(a->size(), 71u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef", 7), std::string::npos);
  // 2^53 and 2^53 + 1 collide; null and {} do not.
  EXPECT_EQ(canonical_sha256(json(9007199254740992ULL)),
            canonical_sha256(json(9007199254740993ULL)));
  EXPECT_NE(canonical_sha256(json(nullptr)), canonical_sha256(json::object()));
}

TEST(CanonicalSha256, RefusesNonFiniteNumbersAtAnyDepth) {
  for (const double bad : {std::numeric_limits<double>::infinity(), std::nan("")}) {
    for (const json& value : {json(bad), json::array({1, json::object({{"x", bad}})})}) {
      const auto d = canonical_sha256(value);
      ASSERT_FALSE(d.has_value());
      EXPECT_EQ(d.error().display(), "RFC 8785 canonicalization failed: invalid float value");
    }
  }
}

// Seeded random values (integers within 2^53, keys in the BMP) hashed by Python's
// json.dumps(sort_keys=True, separators=(',',':'), ensure_ascii=False) and hashlib.
TEST(CanonicalSha256, MatchesPythonOnSeededValues) {
  struct Case {
    std::string_view input;
    std::string_view digest;
  };
  const Case cases[] = {
#include "workflow_protocol/testdata/python_digests.inc"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(canonical_sha256(json::parse(c.input)), std::string(c.digest));
  }
}

// Floats and astral keys, where Python's output differs from RFC 8785, against Node's
// JSON.stringify with keys sorted by UTF-16 code units (JavaScript's default sort).
TEST(CanonicalJson, MatchesNodeOnFloatsAndAstralKeys) {
  if (!orrery_testing::node_available()) {
    GTEST_SKIP() << "node is not installed";
  }
  const json value = json::parse(
      "{\"\xF0\x9F\x98\x80\":[1.5,1e21,1e-7,0.1,123456789.125,5e-324,1.7976931348623157e308],"
      "\"\xEF\xBF\xBF\":{\"\xF0\x90\x80\x80\":-2.5e-10,\"\xEE\x80\x80\":3e100},\"a\":-0.0,"
      "\"b\":[0.000001,1e16,4.35,100]}");
  const std::string script = R"(
    const fs = require('fs');
    const sort = v => Array.isArray(v) ? v.map(sort)
      : (v && typeof v === 'object') ? Object.fromEntries(Object.keys(v).sort().map(k => [k, sort(v[k])]))
      : v;
    // Object.fromEntries keeps insertion order for non-index keys, so stringify keeps the sort.
    fs.writeFileSync(process.argv[3], JSON.stringify(sort(JSON.parse(fs.readFileSync(process.argv[2], 'utf8')))));
  )";
  const auto node = orrery_testing::run_node(script, value.dump());
  ASSERT_TRUE(node.has_value());
  EXPECT_EQ(canon(value), *node);
}

TEST(CanonicalSha256, OpaqueDocumentContentIsAnArrayOfBytes) {
  const model::OpaqueDocument doc{"application/json", {123, 125, 10}};
  std::string text;
  auto s = write_canonical(
      text,
      [](codec::JsonOut& out, const void* v) {
        codec::Codec<model::OpaqueDocument>::write(out, *static_cast<const model::OpaqueDocument*>(v));
      },
      &doc);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(text, R"({"content":[123,125,10],"mediaType":"application/json"})");
  EXPECT_TRUE(canonical_sha256(doc).has_value());
}

}  // namespace
}  // namespace workflow_protocol::canonical
