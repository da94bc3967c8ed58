#include "diagnostic_redact/json.hpp"

#include <gtest/gtest.h>

namespace diagnostic_redact::json {
namespace {

std::optional<Json> read(std::string_view text, bool lone = false) {
  Parser parser{text, 0, lone};
  auto value = parser.value(0);
  if (value && parser.position != text.size()) {
    return std::nullopt;
  }
  return value;
}

std::string round_trip(std::string_view text, bool lone = false) {
  auto value = read(text, lone);
  if (!value) {
    return "<none>";
  }
  std::string out;
  value->write(out);
  return out;
}

TEST(RedactJson, RoundTripTable) {
  struct Case {
    std::string_view in;
    std::string_view want;
    bool lone = false;
  };
  const Case cases[] = {
      {R"({"b":1,"2":2,"a":3,"1":4})", R"({"1":4,"2":2,"b":1,"a":3})"},
      {R"({"01":1,"-1":2,"1.5":3,"4294967295":4,"4294967294":5})",
       R"({"4294967294":5,"01":1,"-1":2,"1.5":3,"4294967295":4})"},
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {"[1.0,1e21,1e20,0.000001,1e-7,-0,1e400,-1e400,1e-400,123.456,-5e-324]",
       "[1,1e+21,100000000000000000000,0.000001,1e-7,0,null,null,0,123.456,-5e-324]"},
      {"\"a\tb\"", "<none>"},
      {R"("a\tb\/")", R"("a\tb/")"},
      {R"("\ud83d\ude00")", "\"\U0001F600\""},
      {R"("\uD800")", R"("\ud800")", true},
      {R"("\uD800")", "<none>"},
      {R"("\uDC00x")", R"("\udc00x")", true},
      {R"("\ud800\u0041")", R"("\ud800A")", true},
      {R"("\u001b\u007f\u2028")", "\"\\u001b\x7f\u2028\""},
      {R"("\q")", "<none>"},
      {R"("\u12")", "<none>"},
      {" 1", "<none>"},
      {"[1,]", "<none>"},
      {"01", "<none>"},
      {"-", "<none>"},
      {"1.", "<none>"},
      {"1e+", "<none>"},
      {"[ true , false , null ]", "[true,false,null]"},
      {"{ \"k\" : { } , \"l\" : [ ] }", R"({"k":{},"l":[]})"},
      {"tru", "<none>"},
      {"\"abc", "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(round_trip(c.in, c.lone), c.want);
  }
}

TEST(RedactJson, NestingLimit) {
  const auto nested = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(read(nested(513)).has_value());
  EXPECT_FALSE(read(nested(514)).has_value());
  EXPECT_FALSE(read(std::string(100000, '[')).has_value());
}

TEST(RedactJson, SentinelsWrittenBack) {
  // A high then a low sentinel pair up again; lone ones become escapes.
  std::string out;
  json_quote(out, "\U000F0000\U000F0400|\U000F0400|\U000F03FF");
  EXPECT_EQ(out, "\"\U00010000|\\udc00|\\udbff\"");
  struct Case {
    std::string_view in;
    bool sentinels;
    std::string_view want;
  };
  const Case cases[] = {
      {"a\"\\\b\f\n\r\t\x01\x1f\x7f", true,
       R"("a\"\\\b\f\n\r\t\u0001\u001f)"
       "\x7f\""},
      {"\U000F3000\xF3\xB0", true, "\"\U000F3000\xF3\xB0\""},  // F3 that starts no sentinel
      {"\U000F0000\n\U000F0400", false, "\"\U000F0000\\n\U000F0400\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string quoted;
    json_quote(quoted, c.in, c.sentinels);
    EXPECT_EQ(quoted, c.want);
  }
  Parser parser{"\"x\"", 0, false};
  EXPECT_EQ(parser.position, 0u);
  Parser hex{"12g4", 0, false};
  EXPECT_FALSE(hex.hex4().has_value());
  EXPECT_EQ(hex.position, 0u);
}

}  // namespace
}  // namespace diagnostic_redact::json
