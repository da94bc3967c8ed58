// The redactor's JSON writer against JSON.stringify(JSON.parse(text)) in node: member order,
// number forms and string escapes, lone surrogate escapes included.

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "diagnostic_redact/json.hpp"
#include "testing/node_oracle.hpp"

namespace diagnostic_redact::json {
namespace {

class Generator {
public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  std::string value(int depth) {
    switch (rng_() % (depth > 3 ? 4 : 6)) {
      case 0:
        return pick(kNumbers);
      case 1:
        return pick(kStrings);
      case 2:
        return pick({"true", "false", "null"});
      case 3:
        return pick(kNumbers);
      case 4: {
        std::string out = "[";
        const int n = static_cast<int>(rng_() % 4);
        for (int i = 0; i < n; ++i) {
          out += (i ? ", " : "") + value(depth + 1);
        }
        return out + "]";
      }
      default: {
        std::string out = "{";
        const int n = static_cast<int>(rng_() % 5);
        for (int i = 0; i < n; ++i) {
          out += (i ? "," : "") + pick(kKeys) + ":" + value(depth + 1);
        }
        return out + "}";
      }
    }
  }

private:
  std::string pick(const std::vector<std::string>& list) { return list[rng_() % list.size()]; }

  inline static const std::vector<std::string> kNumbers = {"0",
                                                           "-0",
                                                           "1",
                                                           "1.0",
                                                           "0.1",
                                                           "1e21",
                                                           "1e20",
                                                           "1.5e-7",
                                                           "0.000001",
                                                           "1e-7",
                                                           "123.456",
                                                           "5e-324",
                                                           "1.7976931348623157e308",
                                                           "1e400",
                                                           "-1e400",
                                                           "1e-400",
                                                           "123456789012345678901234",
                                                           "9007199254740993",
                                                           "-2.5E+3",
                                                           "0.30000000000000004",
                                                           "100",
                                                           "1e300"};
  inline static const std::vector<std::string> kStrings = {R"("")",
                                                           R"("plain")",
                                                           R"("\u001b[0m")",
                                                           R"("a\/b")",
                                                           R"("\ud83d\ude00")",
                                                           R"("\ud800")",
                                                           R"("\udc00x")",
                                                           R"("\ud800\u0041")",
                                                           R"("\u2028\u2029\u007f")",
                                                           R"("tab\tnl\ncr\r")",
                                                           R"("q\"b\\")",
                                                           "\"\u00e9\U0001F600\"",
                                                           R"("\u0000\u001f\b\f")",
                                                           R"("\uDBFF\uDFFF")"};
  inline static const std::vector<std::string> kKeys = {
      R"("b")",      R"("a")",      R"("2")",   R"("10")",         R"("0")",
      R"("01")",     R"("-1")",     R"("1.5")", R"("4294967294")", R"("4294967295")",
      R"("\u0031")", R"("\ud800")", R"("")"};

  std::mt19937 rng_;
};

TEST(RedactJson, WriterMatchesJsonStringify) {
  if (!orrery_testing::node_available()) {
    GTEST_SKIP() << "node is not installed";
  }
  Generator generator(1234567);
  std::vector<std::string> texts;
  for (int i = 0; i < 3000; ++i) {
    texts.push_back(generator.value(0));
  }
  const char* script = R"(
const fs = require('fs');
const texts = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
fs.writeFileSync(process.argv[3], JSON.stringify(texts.map((t) => JSON.stringify(JSON.parse(t)))));
)";
  const auto output = orrery_testing::run_node(script, nlohmann::json(texts).dump());
  ASSERT_TRUE(output.has_value());
  // node's outer stringify escapes lone surrogates, which nlohmann cannot read back; compare the
  // JSON text of our output instead, as node would write it.
  const std::string& raw = *output;
  std::string ours = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    Parser parser{texts[i], 0, true};
    auto value = parser.value(0);
    ASSERT_TRUE(value.has_value()) << texts[i];
    std::string written;
    value->write(written);
    if (i > 0) {
      ours += ',';
    }
    json_quote(ours, written);
  }
  ours += ']';
  EXPECT_GT(raw.size(), 30000u);
  // Our quoting of the outer strings writes the same escapes as JSON.stringify, except that it
  // maps sentinels; the inner texts hold none (they are escapes by now).
  if (ours != raw) {
    // Locate the first differing document for a readable failure.
    std::size_t at = 0;
    while (at < ours.size() && at < raw.size() && ours[at] == raw[at]) {
      ++at;
    }
    FAIL() << "differs at " << at << ": ours " << ours.substr(at > 60 ? at - 60 : 0, 160)
           << "\nnode " << raw.substr(at > 60 ? at - 60 : 0, 160);
  }
}

}  // namespace
}  // namespace diagnostic_redact::json
