// Differential test: the ordered JSON reader and writers against Node.js on generated documents.

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orrery_protocol/receipt/ordered_json.hpp"
#include "testing/node_oracle.hpp"

namespace orrery_protocol::receipt::ordered_json {
namespace {

// For each document: JSON.stringify(JSON.parse(text)), the same with keys sorted by UTF-16 code
// units at every depth, and String(value) when it holds no lone surrogate.
constexpr std::string_view kScript = R"js(
const fs = require('fs');
const texts = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
function sorted(v) {
  if (v === null || typeof v !== 'object') return JSON.stringify(v);
  if (Array.isArray(v)) return '[' + v.map(sorted).join(',') + ']';
  return '{' + Object.keys(v).sort().map(k => JSON.stringify(k) + ':' + sorted(v[k])).join(',') + '}';
}
const out = texts.map(t => { const v = JSON.parse(t); const s = String(v); return [JSON.stringify(v), sorted(v), s.isWellFormed() ? s : null]; });
process.stdout.write(JSON.stringify(out));
)js";

class Generator {
public:
  std::string document() { return value(0); }

private:
  std::string key() {
    static const std::vector<std::string> kKeys = {
        R"("a")",      R"("b")",          R"("1")",          R"("01")",     R"("10")",
        R"("2")",      R"("4294967295")", R"("4294967294")", R"("\u00e9")", R"("\ud83d\ude00")",
        R"("\uff61")", R"("\ud800")",     R"("")",           R"("Z")",      R"("-1")"};
    return kKeys[rng_() % kKeys.size()];
  }
  std::string scalar() {
    static const std::vector<std::string> kScalars = {"0",
                                                      "-0",
                                                      "1e400",
                                                      "0.1",
                                                      "123456789012345678901",
                                                      "1.5e-7",
                                                      "true",
                                                      "null",
                                                      "false",
                                                      R"("x\ud800y")",
                                                      R"("\udc00")",
                                                      R"("tab\tq\"b\\s")",
                                                      R"("\u0000\u001f\u007f")",
                                                      R"("\u2028\u2029")",
                                                      "5e-324",
                                                      "-12.5E+3",
                                                      R"("caf\u00e9 \ud83d\ude00")"};
    return kScalars[rng_() % kScalars.size()];
  }
  std::string value(int depth) {
    const auto pick = rng_() % 4;
    if (depth > 3 || pick == 0) {
      return scalar();
    }
    const auto n = rng_() % 5;
    std::string out;
    if (pick == 1) {
      out = "[";
      for (std::size_t i = 0; i < n; ++i) {
        out += (i ? "," : "") + value(depth + 1);
      }
      return out + "]";
    }
    out = "{";
    for (std::size_t i = 0; i < n; ++i) {
      out += (i ? "," : "") + key() + " : " + value(depth + 1);
    }
    return out + "}";
  }

  std::mt19937_64 rng_{20261217};
};

TEST(OrderedJsonNode, WritersMatchJavaScript) {
  if (!orrery_testing::node_available()) {
    GTEST_SKIP() << "node is not installed";
  }
  Generator generator;
  std::vector<std::string> texts;
  for (int i = 0; i < 400; ++i) {
    texts.push_back(generator.document());
  }
  const auto output = orrery_testing::run_node_stdout(kScript, nlohmann::json(texts).dump());
  ASSERT_TRUE(output.has_value()) << "node failed";
  const auto expected = nlohmann::json::parse(*output);
  ASSERT_EQ(expected.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    const auto doc = OrderedJson::parse_js(texts[i]);
    ASSERT_TRUE(doc.has_value()) << doc.error().display();
    std::string plain;
    OrderedJson::write_json(*doc, plain, false);
    std::string sorted;
    OrderedJson::write_json(*doc, sorted, true);
    EXPECT_EQ(plain, expected[i][0].get<std::string>());
    EXPECT_EQ(sorted, expected[i][1].get<std::string>());
    if (!expected[i][2].is_null()) {
      EXPECT_EQ(OrderedJson::js_string(*doc), expected[i][2].get<std::string>());
    }
  }
}

}  // namespace
}  // namespace orrery_protocol::receipt::ordered_json
