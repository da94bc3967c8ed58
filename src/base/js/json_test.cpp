#include "base/js/json.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/js/utf8.hpp"

namespace base::js {
namespace {

TEST(JsonParse, RefusesWithFixedWordsAndPositions) {
  struct Case {
    std::string text;
    JsonErrorCode code;
    std::string message;
  };
  const std::string token = "Unexpected token in JSON at position ";
  const std::string after = "Unexpected non-whitespace character after JSON at position ";
  const Case cases[] = {
      {"", JsonErrorCode::UnexpectedToken, token + "0"},
      {"   ", JsonErrorCode::UnexpectedToken, token + "3"},
      {"\xEF\xBB\xBF{}", JsonErrorCode::UnexpectedToken, token + "0"},
      {"[1,]", JsonErrorCode::UnexpectedToken, token + "3"},
      {R"({"a":1,})", JsonErrorCode::UnexpectedToken, token + "7"},
      {"[1x]", JsonErrorCode::UnexpectedToken, token + "2"},
      {"[1", JsonErrorCode::UnexpectedToken, token + "2"},
      {"{", JsonErrorCode::UnexpectedToken, token + "1"},
      {R"({"a" 1})", JsonErrorCode::UnexpectedToken, token + "5"},
      {"{1:2}", JsonErrorCode::UnexpectedToken, token + "1"},
      {"01", JsonErrorCode::UnexpectedNonWhitespace, after + "1"},
      {"truex", JsonErrorCode::UnexpectedNonWhitespace, after + "4"},
      {"1 2", JsonErrorCode::UnexpectedNonWhitespace, after + "2"},
      {"-", JsonErrorCode::UnexpectedToken, token + "1"},
      {"-a", JsonErrorCode::UnexpectedToken, token + "1"},
      {"1.", JsonErrorCode::UnexpectedToken, token + "2"},
      {"1.e5", JsonErrorCode::UnexpectedToken, token + "2"},
      {"1e", JsonErrorCode::UnexpectedToken, token + "2"},
      {"1e+", JsonErrorCode::UnexpectedToken, token + "3"},
      {"+1", JsonErrorCode::UnexpectedToken, token + "0"},
      {".5", JsonErrorCode::UnexpectedToken, token + "0"},
      {"tru", JsonErrorCode::UnexpectedToken, token + "0"},
      {"nul", JsonErrorCode::UnexpectedToken, token + "0"},
      {" [fals]", JsonErrorCode::UnexpectedToken, token + "2"},
      {"[\"\xC3\xA9\" x]", JsonErrorCode::UnexpectedToken, token + "6"},
      {"\"abc", JsonErrorCode::BadControlCharacter,
       "Bad control character in string literal in JSON"},
      {"\"a\tb\"", JsonErrorCode::BadControlCharacter,
       "Bad control character in string literal in JSON"},
      {"\"abc\\", JsonErrorCode::UnterminatedString, "Unterminated string in JSON"},
      {R"("\x")", JsonErrorCode::BadEscapedCharacter, "Bad escaped character in JSON"},
      {R"("\u12")", JsonErrorCode::BadUnicodeEscape, "Bad Unicode escape in JSON"},
      {R"("\u12)", JsonErrorCode::BadUnicodeEscape, "Bad Unicode escape in JSON"},
      {R"("\ud83d\u12")", JsonErrorCode::BadUnicodeEscape, "Bad Unicode escape in JSON"},
      {R"("\ud83d")", JsonErrorCode::LoneSurrogate, "lone surrogate in JSON string"},
      {R"("\ude00")", JsonErrorCode::LoneSurrogate, "lone surrogate in JSON string"},
      {R"("\ud83d\u0041")", JsonErrorCode::LoneSurrogate, "lone surrogate in JSON string"},
      {R"("\ud83dx")", JsonErrorCode::LoneSurrogate, "lone surrogate in JSON string"},
      {"[\"a\xFF\"]", JsonErrorCode::InvalidUtf8, "Invalid UTF-8 in JSON string at position 3"},
      {"\"\xC0\xAF\"", JsonErrorCode::InvalidUtf8, "Invalid UTF-8 in JSON string at position 1"},
      {"\"\xED\xA0\x80\"", JsonErrorCode::InvalidUtf8,
       "Invalid UTF-8 in JSON string at position 1"},
      {"\"\xE2\x82\"", JsonErrorCode::InvalidUtf8, "Invalid UTF-8 in JSON string at position 1"},
      {"\xFF", JsonErrorCode::UnexpectedToken, token + "0"},
      {std::string(513, '['), JsonErrorCode::NestingTooDeep, "JSON nesting too deep"},
      {std::string(100000, '['), JsonErrorCode::NestingTooDeep, "JSON nesting too deep"},
      {std::string(100000, '{'), JsonErrorCode::UnexpectedToken, token + "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    auto r = parse(c.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_FALSE(r.error().changed);
  }
  std::string deep_objects;
  for (int i = 0; i < 600; ++i) {
    deep_objects += "{\"a\":";
  }
  EXPECT_EQ(parse(deep_objects).error().message, "JSON nesting too deep");
}

// Reading documents from JavaScript peers: deeper nesting with its own refusal, escaped lone
// surrogates kept (and written back as the same escapes), raw reserved characters refused.
TEST(JsonParse, PeerOptions) {
  struct Case {
    std::string_view name;
    std::string text;
    std::string written;  // stringify of the value, or the refusal message
  };
  const std::string deepest = std::string(4096, '[') + std::string(4096, ']');
  const Case cases[] = {
      {"4096 levels", deepest, deepest},
      {"4097 levels", std::string(4097, '[') + std::string(4097, ']'),
       "JSON nesting too deep for this port"},
      {"4097 objects",
       [] {
         std::string t;
         for (int i = 0; i < 4097; ++i) {
           t += "{\"a\":";
         }
         return t;
       }(),
       "JSON nesting too deep for this port"},
      {"lone high", R"("\uD800")", R"("\ud800")"},
      {"lone low then high", R"("\udc00\ud83d")", R"("\udc00\ud83d")"},
      {"high then other escape", R"("\ud83d\u0041")", R"("\ud83dA")"},
      {"high then text", R"("\ud83dx")", R"("\ud83dx")"},
      {"pair", R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
      {"high then bad escape", R"("\ud83d\u12")", "Bad Unicode escape in JSON"},
      {"lone key", R"({"\udfff":1})", R"({"\udfff":1})"},
      {"raw reserved character", "\"\xF4\x8F\xA0\x80\"", std::string(kReservedCharacter)},
      {"escaped pair of a reserved character", R"("\udbff\udfff")",
       std::string(kReservedCharacter)},
      {"empty", "", "Unexpected token in JSON at position 0"},
      {"white space only", " \n", "Unexpected token in JSON at position 2"},
      {"trailing comma in array", "[1,]", "Unexpected token in JSON at position 3"},
      {"array cut off", "[1", "Unexpected token in JSON at position 2"},
      {"trailing comma in object", R"({"a":1,})", "Unexpected token in JSON at position 7"},
      {"leading zero", "01", "Unexpected non-whitespace character after JSON at position 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse(c.text, kPeerParse);
    EXPECT_EQ(r ? stringify(*r) : r.error().message, c.written);
  }
  auto lone = parse(R"("\uD800")", kPeerParse);
  ASSERT_TRUE(lone.has_value()) << lone.error().message;
  EXPECT_EQ(js_units(*lone->get_if<std::string>()), std::u16string(1, u'\xD800'));
  // The default reading keeps refusing them, and refuses the characters that carry them, which
  // it would otherwise write back as lone surrogates.
  EXPECT_EQ(parse(R"("\uD800")").error().code, JsonErrorCode::LoneSurrogate);
  EXPECT_EQ(parse("[\"\xF4\x8F\xBF\xBF\"]").error().code, JsonErrorCode::ReservedCharacter);
  EXPECT_EQ(parse("\"\xF4\x8F\x9F\xBF\"").value_or(JsValue()), JsValue("\xF4\x8F\x9F\xBF"));
}

TEST(JsonParse, ReadsValues) {
  struct Case {
    std::string text;
    std::string compact;
  };
  const Case cases[] = {
      {" \t\r\n[1 , 2]\n", "[1,2]"},
      {R"({"b":1,"a":2,"b":3})", R"({"b":3,"a":2})"},
      {R"({"2":0,"1":0,"x":0})", R"({"1":0,"2":0,"x":0})"},
      {"1e400", "null"},
      {"-0", "0"},
      {"[0.1,-1.5e-7,1E2,12345678901234567890,0.30000000000000004]",
       "[0.1,-1.5e-7,100,12345678901234567000,0.30000000000000004]"},
      {R"("\ud83d\ude00 \u00e9\u0000\/")", "\"\xF0\x9F\x98\x80 \xC3\xA9\\u0000/\""},
      {R"(["\b\f\n\r\t\"\\"])", R"(["\b\f\n\r\t\"\\"])"},
      {"\"\x7F\xE2\x80\xA8\"", "\"\x7F\xE2\x80\xA8\""},
      {"[true,false,null,[],{}]", "[true,false,null,[],{}]"},
      {std::string(512, '[') + std::string(512, ']'),
       std::string(512, '[') + std::string(512, ']')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    auto r = parse(c.text);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(stringify(*r), c.compact);
  }
  auto negative_zero = parse("-0");
  ASSERT_TRUE(negative_zero.has_value());
  EXPECT_TRUE(std::signbit(*negative_zero->get_if<double>()));
  auto infinity = parse("-1e400");
  ASSERT_TRUE(infinity.has_value());
  EXPECT_EQ(*infinity->get_if<double>(), -std::numeric_limits<double>::infinity());
}

TEST(JsonParse, ParserStepsAdvance) {
  Parser parser(R"("ab\u0041" true 0041)");
  auto s = parser.string();
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(*s, "abA");
  EXPECT_EQ(parser.position, 10u);
  parser.position = 11;
  auto t = parser.literal("true", JsValue(true));
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(*t, JsValue(true));
  parser.position = 16;
  auto unit = parser.hex4();
  ASSERT_TRUE(unit.has_value());
  EXPECT_EQ(*unit, 0x41);
  EXPECT_EQ(parser.position, 20u);
  EXPECT_EQ(parser.hex4().error().code, JsonErrorCode::BadUnicodeEscape);
  // A position past the end is refused, not read.
  parser.position = 100;
  EXPECT_EQ(parser.hex4().error().code, JsonErrorCode::BadUnicodeEscape);
  EXPECT_EQ(parser.literal("null", JsValue()).error().code, JsonErrorCode::UnexpectedToken);
  EXPECT_EQ(parser.string().error().code, JsonErrorCode::BadControlCharacter);
  EXPECT_EQ(parser.value().error().message, "Unexpected token in JSON at position 20");
}

TEST(JsonWrite, EscapesAndNumbers) {
  JsArray values{std::numeric_limits<double>::quiet_NaN(),
                 std::numeric_limits<double>::infinity(),
                 -0.0,
                 1e21,
                 5e-324,
                 std::string("\x01\x1F\x08/\xE2\x80\xA9")};
  EXPECT_EQ(stringify(values), "[null,null,0,1e+21,5e-324,\"\\u0001\\u001f\\b/\xE2\x80\xA9\"]");
  std::string out = "x";
  write_string(out, "a\"b\\");
  EXPECT_EQ(out, "x\"a\\\"b\\\\\"");
}

TEST(JsonWrite, Pretty) {
  JsObject object;
  object.set("a", JsArray{1, JsObject{}});
  object.set("b", JsArray{});
  EXPECT_EQ(stringify_pretty(object, 2),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    {}\n"
            "  ],\n"
            "  \"b\": []\n"
            "}");
  EXPECT_EQ(stringify_pretty(JsArray{1, 2}, 0), "[\n1,\n2\n]");
  EXPECT_EQ(stringify_pretty("s", 2), "\"s\"");
  EXPECT_EQ(stringify_pretty(JsObject{}, 4), "{}");
}

TEST(JsonParse, LargeInputsStayLinear) {
  // 200000 keys, index keys in descending order and every key twice: the object is built
  // without quadratic work and keeps set() semantics.
  std::string text = "{";
  const int n = 100000;
  for (int round = 0; round < 2; ++round) {
    for (int i = n - 1; i >= 0; --i) {
      text += fmt::format("\"{}\":{},\"k{}\":{},", i, round, i, round);
    }
  }
  text.back() = '}';
  auto object = parse(text);
  ASSERT_TRUE(object.has_value()) << object.error().message;
  const auto& entries = object->get_if<JsObject>()->entries;
  ASSERT_EQ(entries.size(), 2u * n);
  EXPECT_EQ(entries.front().key, "0");
  EXPECT_EQ(entries[n - 1].key, std::to_string(n - 1));
  EXPECT_EQ(entries[n].key, fmt::format("k{}", n - 1));
  EXPECT_EQ(entries.back().value, JsValue(1));

  auto huge = parse("1" + std::string(1000000, '0'));
  ASSERT_TRUE(huge.has_value());
  EXPECT_EQ(*huge->get_if<double>(), std::numeric_limits<double>::infinity());
  auto tiny = parse("-0." + std::string(1000000, '0') + "1");
  ASSERT_TRUE(tiny.has_value());
  EXPECT_TRUE(std::signbit(*tiny->get_if<double>()));
  EXPECT_EQ(*tiny->get_if<double>(), 0.0);
  auto exact = parse("1" + std::string(300, '0') + ".5e-300");
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(*exact->get_if<double>(), 1.0);

  std::string long_text(8 << 20, 'a');
  auto string = parse("\"" + long_text + "\"");
  ASSERT_TRUE(string.has_value());
  EXPECT_EQ(string->get_if<std::string>()->size(), long_text.size());
}

std::string quote_text(std::string_view text) {
  std::string out;
  quote(out, text);
  return out;
}

TEST(Stringify, UndefinedAsJsonStringifyWritesIt) {
  JsObject object;
  object.set("a", kUndefined);
  object.set("b", JsArray{kUndefined, 1});
  EXPECT_EQ(stringify(JsValue(object)), R"({"b":[null,1]})");
  EXPECT_EQ(stringify(JsValue(kUndefined)), "null");
  EXPECT_EQ(stringify_pretty(JsValue(object), 2), "{\n  \"b\": [\n    null,\n    1\n  ]\n}");
  JsObject only_undefined;
  only_undefined.set("a", kUndefined);
  EXPECT_EQ(stringify_pretty(JsValue(JsArray{only_undefined}), 2), "[\n  {}\n]");
}

TEST(JsonQuote, EscapesAsStringify) {
  EXPECT_EQ(quote_text(std::string("a\0b", 3)), R"("a\u0000b")");
  EXPECT_EQ(quote_text("\x0b\x7f\"\\\n"), "\"\\u000b\x7f\\\"\\\\\\n\"");
  EXPECT_EQ(quote_text("\xF4\x8F\xA0\x80"), R"("\ud800")");
  // U+2028 and a pair stay raw.
  EXPECT_EQ(quote_text("\xE2\x80\xA8\xF0\x9F\x98\x80"), "\"\xE2\x80\xA8\xF0\x9F\x98\x80\"");
  // A reserved character between pairs and before text keeps its neighbours.
  EXPECT_EQ(quote_text("\xF0\x9F\x98\x80\xF4\x8F\xB0\x80z"), "\"\xF0\x9F\x98\x80\\udc00z\"");
}

}  // namespace
}  // namespace base::js
