#include "base/v8json.hpp"

#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/js/json.hpp"
#include "base/js/utf8.hpp"
#include "testing/node_oracle.hpp"

namespace base::v8json {
namespace {

// The message, "<value>" for a value, or "<unsupported: reason>".
std::string outcome(std::string_view text) {
  Parsed parsed = json_parse(text);
  if (const auto* error = std::get_if<SyntaxError>(&parsed)) {
    return error->message;
  }
  if (const auto* unsupported = std::get_if<Unsupported>(&parsed)) {
    return "<unsupported: " + unsupported->reason + ">";
  }
  return "<value>";
}

TEST(V8Json, ErrorWords) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {"", "Unexpected end of JSON input"},
      {" \n\t", "Unexpected end of JSON input"},
      {"{", "Expected property name or '}' in JSON at position 1 (line 1 column 2)"},
      {"{'a':1}", "Expected property name or '}' in JSON at position 1 (line 1 column 2)"},
      {"{\"a\":1,}",
       "Expected double-quoted property name in JSON at position 7 (line 1 column 8)"},
      {"{\"a\" 1}", "Expected ':' after property name in JSON at position 5 (line 1 column 6)"},
      {"{\"a\"", "Expected ':' after property name in JSON at position 4 (line 1 column 5)"},
      {"{\"a\":", "Unexpected end of JSON input"},
      {"{\"a\":1",
       "Expected ',' or '}' after property value in JSON at position 6 (line 1 column 7)"},
      {"[1 2]", "Expected ',' or ']' after array element in JSON at position 3 (line 1 column 4)"},
      {"[1,]", "Unexpected token ']', \"[1,]\" is not valid JSON"},
      {"[", "Unexpected end of JSON input"},
      {"1 2", "Unexpected non-whitespace character after JSON at position 2 (line 1 column 3)"},
      {"01", "Unexpected number in JSON at position 1 (line 1 column 2)"},
      {"-", "No number after minus sign in JSON at position 1 (line 1 column 2)"},
      {"-a", "No number after minus sign in JSON at position 1 (line 1 column 2)"},
      {"1.", "Unterminated fractional number in JSON at position 2 (line 1 column 3)"},
      {"1e+", "Exponent part is missing a number in JSON at position 3 (line 1 column 4)"},
      {"\"abc", "Unterminated string in JSON at position 4 (line 1 column 5)"},
      {"\"\\x\"", "Bad escaped character in JSON at position 2 (line 1 column 3)"},
      {"\"\\u12\"", "Bad Unicode escape in JSON at position 5 (line 1 column 6)"},
      {"\"\t\"", "Bad control character in string literal in JSON at position 1 (line 1 column 2)"},
      {"\"\\", "Unexpected end of JSON input"},
      {"tru", "Unexpected end of JSON input"},
      {"trux", "Unexpected token 'x', \"trux\" is not valid JSON"},
      {"nul\"", "Unexpected string in JSON at position 3 (line 1 column 4)"},
      {"undefined", "\"undefined\" is not valid JSON"},
      {"NaN", "\"NaN\" is not valid JSON"},
      {"[1\r\n2]",
       "Expected ',' or ']' after array element in JSON at position 4 (line 2 column 1)"},
      {"[1\r\r\n\n2]",
       "Expected ',' or ']' after array element in JSON at position 6 (line 4 column 1)"},
      {"[\"\u00e9\" x]",
       "Expected ',' or ']' after array element in JSON at position 5 (line 1 column 6)"},
      {"[\"\U0001F600\" x]",
       "Expected ',' or ']' after array element in JSON at position 6 (line 1 column 7)"},
      {"\uFEFF1", "Unexpected token '\uFEFF', \"\uFEFF1\" is not valid JSON"},
      {"123456789012345#78901234567890",
       "Unexpected non-whitespace character after JSON at position 15 (line 1 column 16)"},
      {"{\"a\":[1,{\"b\":2}]}", "<value>"},
      {"[\"\xff\"]", "<value>"},
      {"\xff", "Unexpected token '\uFFFD', \"\uFFFD\" is not valid JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(outcome(c.text), c.want);
  }
}

TEST(V8Json, Excerpts) {
  std::string text = "[" + std::string(28, ' ') + "]";
  text[15] = '#';
  EXPECT_EQ(outcome(text),
            "Unexpected token '#', ...\"" + text.substr(5, 20) + "\"... is not valid JSON");
  text = "[1,#" + std::string(25, ' ') + "]";
  EXPECT_EQ(outcome(text),
            "Unexpected token '#', \"" + text.substr(0, 13) + "\"... is not valid JSON");
  text = "[" + std::string(28, ' ') + "]";
  text[25] = '#';
  EXPECT_EQ(outcome(text),
            "Unexpected token '#', ...\"" + text.substr(15) + "\" is not valid JSON");
  text = "[" + std::string(19, ' ') + "]";
  text[11] = '#';
  EXPECT_EQ(outcome(text), "Unexpected token '#', ...\"" + text.substr(1) + "\" is not valid JSON");
}

TEST(V8Json, UnsupportedCases) {
  const std::string lone = "<unsupported: a JSON error message with a lone surrogate>";
  const std::string unrepresentable =
      "<unsupported: a JSON value this gateway cannot represent exactly>";
  EXPECT_EQ(outcome("\U0001F600"), lone);
  // The excerpt would end between the two units of the emoji (units 0..12 of the text).
  EXPECT_EQ(outcome("[1,#        \U0001F600           ]"), lone);
  EXPECT_EQ(outcome("[\"\\uD800\"]"), unrepresentable);
  EXPECT_EQ(outcome(std::string(600, '[') + std::string(600, ']')), unrepresentable);

  auto none = json_parse_value("\U0001F600");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  EXPECT_FALSE(json_parse_value("[\"\\uD800\"]").has_value());
  auto value = json_parse_value(" {\"k\": [true, null]} ");
  ASSERT_TRUE(value.has_value() && value->has_value());
  EXPECT_EQ(**value, js::parse("{\"k\":[true,null]}").value());
}

TEST(V8Json, RandomBytesGiveAnOutcome) {
  const std::string alphabet = "{}[]\":,\\u0123e.-+tfnl \n\r\x01\xff\xf0\x9f\x98\x80";
  std::mt19937 rng(5);
  for (int i = 0; i < 5000; ++i) {
    std::string text;
    const std::size_t n = rng() % 30;
    for (std::size_t k = 0; k < n; ++k) {
      text += alphabet[rng() % alphabet.size()];
    }
    const Parsed parsed = json_parse(text);
    if (const auto* error = std::get_if<SyntaxError>(&parsed)) {
      EXPECT_TRUE(js::is_valid_utf8(error->message)) << text;
    }
  }
}

TEST(V8Json, MatchesNode) {
  if (!orrery_testing::node_available()) {
    GTEST_SKIP() << "node is not installed";
  }
  const std::vector<std::string> pieces = {
      "{",  "}", "[",      "]",    ":",      ",",   "\"a\"",   "\"",   "1",   "-",  "0",     ".",
      "e",  "+", "2",      "true", "tru",    "nul", "f",       " ",    "\n",  "\r", "\\",    "\\u",
      "12", "x", "\u00e9", "\t",   "\"k\":", "[1,", "{\"a\":", "null", "\\n", "ab", "\u4e2d"};
  std::mt19937 rng(424242);
  std::vector<std::string> texts;
  for (int i = 0; i < 6000; ++i) {
    std::string text;
    const int count = 1 + static_cast<int>(rng() % 9);
    for (int k = 0; k < count; ++k) {
      text += pieces[rng() % pieces.size()];
    }
    texts.push_back(text);
  }
  // Node 20 words errors without the line and column; the script adds them by the same rule
  // (lines split at CR, LF or CR LF before the position).
  const char* script = R"(
const fs = require('fs');
const texts = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const out = texts.map((t) => {
  try { JSON.parse(t); return '<value>'; } catch (e) {
    const m = /at position (\d+)$/.exec(e.message);
    if (!m) return e.message;
    const p = Number(m[1]);
    let line = 1, start = 0;
    for (let i = 0; i < p; i++) {
      const c = t[i];
      if (c === '\r') { if (i + 1 < p && t[i + 1] === '\n') i++; line++; start = i + 1; }
      else if (c === '\n') { line++; start = i + 1; }
    }
    return `${e.message} (line ${line} column ${p - start + 1})`;
  }
});
fs.writeFileSync(process.argv[3], JSON.stringify(out));
)";
  const auto output = orrery_testing::run_node(script, nlohmann::json(texts).dump());
  ASSERT_TRUE(output.has_value());
  const nlohmann::json want = nlohmann::json::parse(*output);
  int errors = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    EXPECT_EQ(outcome(texts[i]), want[i].get<std::string>());
    errors += want[i] != "<value>";
  }
  EXPECT_GT(errors, 1000);
}

}  // namespace
}  // namespace base::v8json
