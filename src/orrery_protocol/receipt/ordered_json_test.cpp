#include "orrery_protocol/receipt/ordered_json.hpp"

#include <cmath>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orrery_protocol::receipt::ordered_json {
namespace {

std::string write(const base::js::JsValue& v, bool sort = false) {
  std::string out;
  OrderedJson::write_json(v, out, sort);
  return out;
}

TEST(OrderedJsonParse, SyntaxErrors) {
  struct Case {
    std::string name;
    std::string text;
    std::string message;
    std::size_t offset;
    bool js_mode = false;
  };
  const std::vector<Case> cases = {
      {"empty", "", "unexpected end of JSON input", 0},
      {"trailing comma", "[1,]", "unexpected token", 3},
      {"leading zero", "01", "unexpected trailing content", 1},
      {"minus alone", "-", "bad number", 1},
      {"point alone", "1.", "bad number", 2},
      {"exponent sign alone", "1e+", "bad number", 3},
      {"bad literal", "tru", "unexpected token", 0},
      {"bom", "\xEF\xBB\xBF{}", "unexpected token", 0},
      {"bad escape", R"("\x")", "bad escape", 3},
      {"short unicode escape", R"("\u12)", "bad unicode escape", 3},
      {"lone surrogate plain", R"("\ud800")", "lone surrogate escape", 7},
      {"unterminated", R"("ab)", "unterminated string", 3},
      {"backslash at end", R"("a\)", "unterminated string", 3},
      {"control character", "\"a\tb\"", "control character in string", 2},
      {"array separator", "[1 2]", "expected ',' or ']'", 3},
      {"array at end", "[1", "expected ',' or ']'", 2},
      {"property name", "{1:2}", "expected a property name", 1},
      {"trailing comma object", R"({"a":1,})", "expected a property name", 7},
      {"colon", R"({"a" 1})", "expected ':'", 5},
      {"object separator", R"({"a":1 "b":2})", "expected ',' or '}'", 7},
      {"reserved raw", "\"\xF4\x8F\xBF\xBF\"", std::string(kReservedCharacter), 1, true},
      {"reserved pair", R"(["x","\udbfe\udc00"])", std::string(kReservedCharacter), 6, true},
      {"syntax error wins", "[\"\xF4\x8F\xBF\xBF\",]", "unexpected token", 8, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = c.js_mode ? OrderedJson::parse_js(c.text) : OrderedJson::parse(c.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), (JsonSyntaxError{c.message, c.offset}));
  }
  EXPECT_EQ((JsonSyntaxError{"bad number", 2}).display(), "bad number at byte 2");
}

TEST(OrderedJsonParse, NestingLimit) {
  const std::string ok = std::string(513, '[') + std::string(513, ']');
  EXPECT_TRUE(OrderedJson::parse(ok).has_value());
  const std::string deep = std::string(514, '[') + std::string(514, ']');
  const auto r = OrderedJson::parse(deep);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), (JsonSyntaxError{"nesting too deep", 513}));
}

TEST(OrderedJsonParse, SurrogatesAndReservedCharacters) {
  const auto lone = OrderedJson::parse_js(R"("\ud800")");
  ASSERT_TRUE(lone.has_value());
  EXPECT_EQ(*lone->get_if<std::string>(), "\xF4\x8F\xA0\x80");
  const auto then_a = OrderedJson::parse_js(R"("\ud800\u0041")");
  ASSERT_TRUE(then_a.has_value());
  EXPECT_EQ(*then_a->get_if<std::string>(),
            "\xF4\x8F\xA0\x80"
            "A");
  const auto pair = OrderedJson::parse(R"("\ud83d\ude00")");
  EXPECT_EQ(*pair->get_if<std::string>(), "\xF0\x9F\x98\x80");

  // A reserved character of the text's own stands for a lone surrogate in the value, which the
  // plain reader refuses, so it refuses the character too (else its own output would not read).
  const std::string top = "[\"\xF4\x8F\xBF\xBF\"]";
  const auto plain = OrderedJson::parse(top);
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error(), (JsonSyntaxError{std::string(kReservedCharacter), 2}));
  EXPECT_TRUE(OrderedJson::holds_reserved_character(top));
  EXPECT_FALSE(OrderedJson::holds_reserved_character(top + ","));
  EXPECT_FALSE(OrderedJson::holds_reserved_character(R"("\ud800")"));
  EXPECT_FALSE(OrderedJson::holds_reserved_character("nope"));
}

// Writing a value the reader accepted, then reading the text with the same reader, gives the
// same value; a sorted write of that value is the same text again.
TEST(OrderedJsonWrite, RoundTripThroughTheSameReader) {
  struct Case {
    std::string_view name;
    std::string text;
    bool js_mode;
  };
  const Case cases[] = {
      {"escaped pair into the reserved range", R"({"k":"\uDBFF\uDFFF"})", false},
      {"raw reserved character", "[\"a\xF4\x8F\xBF\xBF\"]", false},
      {"reserved lead before an escape", "\"\xF4\x8F\\uB800\"", true},
      {"reserved lead before an escape, plain", "\"\xF4\x8F\\uB800\"", false},
      {"reserved lead before ascii",
       "\"\xF4\x8F\xA0"
       "A\"",
       true},
      {"keys that are not UTF-8", "{\"\xEE\xA4\x99\":1,\"\xEE\":4}", false},
      {"keys that are not UTF-8, reversed", "{\"\xEE\":4,\"\xEE\xA4\x99\":1}", true},
      {"lone surrogates", R"({"\udc00":["a\ud800b","\udbff"],"b":1.5})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = [&](std::string_view text) {
      return c.js_mode ? OrderedJson::parse_js(text) : OrderedJson::parse(text);
    };
    const auto first = read(c.text);
    if (!first) {
      // Refusing is fine; accepting and then refusing its own output is not.
      continue;
    }
    for (const bool sort : {false, true}) {
      SCOPED_TRACE(sort ? "sorted" : "in order");
      const std::string text = write(*first, sort);
      const auto again = read(text);
      ASSERT_TRUE(again.has_value()) << again.error().display() << " reading " << text;
      EXPECT_EQ(write(*again, sort), text);
      if (!sort) {
        EXPECT_EQ(*again, *first);
      }
    }
  }
  // The raw reserved character and the escaped pair are refused by both readers.
  EXPECT_FALSE(OrderedJson::parse(cases[0].text).has_value());
  EXPECT_FALSE(OrderedJson::parse_js(cases[0].text).has_value());
  // A lead byte F4 8F followed by bytes that do not complete a reserved character is not one.
  EXPECT_TRUE(OrderedJson::parse_js(cases[2].text).has_value());
  EXPECT_TRUE(OrderedJson::parse_js(cases[4].text).has_value());
}

TEST(OrderedJsonWrite, ReservedCharactersInKeysAndValuesBothOrders) {
  const auto doc = OrderedJson::parse_js(R"({"k\udc00":["a\ud800b","\u00e9\udbff"],"b":1.5})");
  ASSERT_TRUE(doc.has_value()) << doc.error().display();
  const std::string expected = R"({"k\udc00":["a\ud800b","\u00e9\udbff"],"b":1.5})";
  std::string unsorted = "x";
  OrderedJson::write_json(*doc, unsorted, false);
  EXPECT_EQ(unsorted,
            "x" + std::string(R"({"k\udc00":["a\ud800b",")") + "\xC3\xA9" + R"(\udbff"],"b":1.5})");
  EXPECT_EQ(write(*doc, true),
            std::string(R"({"b":1.5,"k\udc00":["a\ud800b",")") + "\xC3\xA9" + R"(\udbff"]})");
}

// Sorted keys follow UTF-16 code units with a lone surrogate in its own place (U+D800 before
// the pair D83D DE00 of U+1F600, both before U+E000), and an infinite number is written as null
// rather than refused as the hashing writer does.
TEST(OrderedJsonWrite, SortedKeysPlaceLoneSurrogatesByTheirCodeUnit) {
  const auto doc = OrderedJson::parse_js(
      "{\"\\ue000\":1,\"\\ud83d\\ude00\":1e400,\"\\ud800\":0,\"a\":[{\"z\":1,\"y\":-0}]}");
  ASSERT_TRUE(doc.has_value()) << doc.error().display();
  EXPECT_EQ(write(*doc, true), "{\"a\":[{\"y\":0,\"z\":1}],\"\\ud800\":0,\"\xF0\x9F\x98\x80\":null,"
                               "\"\xEE\x80\x80\":1}");
}

TEST(OrderedJsonParse, RepeatedKeysAndNumbers) {
  const auto doc = OrderedJson::parse(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(write(*doc), R"({"a":3,"b":2})");
  const auto big = OrderedJson::parse("1e400");
  EXPECT_TRUE(std::isinf(*big->get_if<double>()));
  EXPECT_EQ(write(*big), "null");
  const auto neg_zero = OrderedJson::parse("-0");
  EXPECT_TRUE(std::signbit(*neg_zero->get_if<double>()));
  EXPECT_EQ(write(*neg_zero), "0");
  EXPECT_EQ(OrderedJson::to_value(*neg_zero).dump(), "0");
  EXPECT_TRUE(OrderedJson::to_value(*neg_zero).is_number_unsigned());
}

TEST(OrderedJsonEntries, JavaScriptPropertyOrder) {
  const auto doc =
      OrderedJson::parse(R"({"b":0,"2":0,"a":0,"1":0,"01":0,"4294967295":0,"4294967294":0})");
  ASSERT_TRUE(doc.has_value());
  std::vector<std::string> keys;
  for (const auto& [key, value] : OrderedJson::entries(*doc)) {
    keys.emplace_back(key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"1", "2", "4294967294", "b", "a", "01", "4294967295"}));
  EXPECT_TRUE(OrderedJson::entries(base::js::JsValue(3.0)).empty());
  EXPECT_EQ(write(*doc, true), R"({"01":0,"1":0,"2":0,"4294967294":0,"4294967295":0,"a":0,"b":0})");
  EXPECT_EQ(OrderedJson::get(*doc, "a")->kind(), base::js::JsKind::Number);
  EXPECT_EQ(OrderedJson::get(*doc, "zz"), nullptr);
}

TEST(OrderedJsonToValue, Numbers) {
  struct Case {
    double x;
    std::string dump;
    nlohmann::json::value_t type;
  };
  const Case cases[] = {
      {3.0, "3", nlohmann::json::value_t::number_unsigned},
      {-3.0, "-3", nlohmann::json::value_t::number_integer},
      {18446744073709551616.0, "1.8446744073709552e+19", nlohmann::json::value_t::number_float},
      {0.5, "0.5", nlohmann::json::value_t::number_float},
      {std::nan(""), "null", nlohmann::json::value_t::null},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dump);
    const auto v = OrderedJson::to_value(base::js::JsValue(c.x));
    EXPECT_EQ(v.dump(), c.dump);
    EXPECT_EQ(v.type(), c.type);
  }
  const auto doc = OrderedJson::parse(R"({"z":[1,true,null,"s"],"a":{}})");
  EXPECT_EQ(OrderedJson::to_value(*doc).dump(), R"({"a":{},"z":[1,true,null,"s"]})");
  EXPECT_EQ(OrderedJson::js_string(*OrderedJson::parse("[null,1,[2,3]]")), ",1,2,3");
}

}  // namespace
}  // namespace orrery_protocol::receipt::ordered_json
