#include "base/js/string.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <boost/beast/http/fields.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace base::js {
namespace {

TEST(JsNumberString, WritesPositionalBelow1e21) {
  struct Case {
    double x;
    std::string_view text;
  };
  const Case cases[] = {
      {0.1, "0.1"},
      {-0.0, "0"},
      {1e-6, "0.000001"},
      {1e-7, "0.0000001"},
      {1.5e-7, "0.00000015"},
      {-1.5e-7, "-0.00000015"},
      {9007199254740994.0, "9007199254740994"},
      {18446744073709551616.0, "18446744073709551616"},
      {123456789012345683968.0, "123456789012345683968"},
      {-123456789012345683968.0, "-123456789012345683968"},
      {1e21, "1e+21"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
      {123.456, "123.456"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(js_number_string(c.x), c.text);
  }
  EXPECT_EQ(js_number_string(5e-324), "0." + std::string(323, '0') + "5");
}

TEST(JsString, ConvertsDocuments) {
  EXPECT_EQ(js_string(nlohmann::json::parse(R"([1,[2,3],null,{},"x",true])")),
            "1,2,3,,[object Object],x,true");
  EXPECT_EQ(js_string(nlohmann::json(nullptr)), "null");
  EXPECT_EQ(js_string(nlohmann::json(9007199254740993u)), "9007199254740992");
  EXPECT_EQ(js_string(nlohmann::json(-5)), "-5");
  EXPECT_EQ(js_string(nlohmann::json(1e-7)), "0.0000001");
  EXPECT_EQ(js_string(nlohmann::json::array()), "");
}

TEST(JsStringToNumber, FollowsStringToNumber) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string text;
    double value;
  };
  const Case cases[] = {
      {"", 0},
      {"   ", 0},
      {" 12 ", 12},
      {"\xC2\xA0"
       "7\xC2\xA0",
       7},
      {"\xEF\xBB\xBF"
       "8",
       8},
      {"\xE3\x80\x80"
       "9\xE2\x80\xA8",
       9},
      {"1_000", nan},
      {"1 2", nan},
      {"0x", nan},
      {"0b2", nan},
      {"-0x10", nan},
      {"+0x10", nan},
      {"infinity", nan},
      {"1e", nan},
      {".", nan},
      {"e5", nan},
      {"1\xC2\x85", nan},
      {"\xE2\x80\x8B"
       "1",
       nan},
      {"0x1F", 31},
      {"0X1f", 31},
      {"0b101", 5},
      {"0o17", 15},
      {"0O17", 15},
      {"0o8", nan},
      {".5", 0.5},
      {"5.", 5},
      {"-.5e1", -5},
      {"1e400", inf},
      {"-1e400", -inf},
      {"Infinity", inf},
      {"+Infinity", inf},
      {"-Infinity", -inf},
      {" Infinity ", inf},
      {"00012", 12},
      {"1.5E+3", 1500},
      {"0x" + std::string(32, 'f'), 340282366920938463463374607431768211455.0},
      {"0x1" + std::string(32, '0'), nan},
      {"0x000" + std::string(32, 'f'), 340282366920938463463374607431768211455.0},
      {"0x20000000000001", 9007199254740992.0},
      {"0x20000000000003", 9007199254740996.0},
  };
  for (const Case& c : cases) {
    double v = js_string_to_number(c.text);
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(v)) << c.text;
    } else {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  EXPECT_TRUE(std::signbit(js_string_to_number("-0")));
  EXPECT_FALSE(std::signbit(js_string_to_number("0")));
}

TEST(JsStringToNumber, ReadingVariationsChangeOnlyTheirOwnCase) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const NumberReading loose{
      .plus_after_prefix = true, .prefixed_fits_64_bits = true, .trim_next_line = true};
  struct Case {
    std::string text;
    double plain;  // Number() itself
    double loose;  // with all three variations
  };
  const Case cases[] = {
      {"0x+10", nan, 16},
      {"0b+101", nan, 5},
      {"0x++1", nan, nan},
      {"0x+", nan, nan},
      {"+0x10", nan, nan},
      {"0xffffffffffffffff", 18446744073709551615.0, 18446744073709551615.0},
      {"0x10000000000000000", 18446744073709551616.0, nan},
      {"0x000ffffffffffffffff", 18446744073709551615.0, 18446744073709551615.0},
      {"\xC2\x85"
       "12\xC2\x85",
       nan, 12},
      {" \xC2\x85 0x1F \xC2\x85 ", nan, 31},
      {"\xC2\x85", nan, 0},
      {"1\xC2\x85"
       "2",
       nan, nan},
      {" 12 ", 12, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    for (auto [reading, want] : {std::pair{NumberReading{}, c.plain}, std::pair{loose, c.loose}}) {
      double v = js_string_to_number(c.text, reading);
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(v)) << v;
      } else {
        EXPECT_EQ(v, want);
      }
    }
  }
}

TEST(JsTrim, RemovesOnlyJavaScriptWhiteSpace) {
  EXPECT_EQ(js_trim(" \t\n\v\f\r a b \r\n"), "a b");
  EXPECT_EQ(js_trim("\xE2\x80\x80\xE2\x80\x8A"
                    "x"
                    "\xE2\x80\xAF\xE2\x81\x9F\xE1\x9A\x80"),
            "x");
  EXPECT_EQ(js_trim("\xC2\x85x\xE2\x80\x8B"), "\xC2\x85x\xE2\x80\x8B");
  EXPECT_EQ(js_trim("\xE1\xA0\x8E"
                    "x"),
            "\xE1\xA0\x8E"
            "x");  // U+180E stays
  EXPECT_EQ(js_trim("   "), "");
  EXPECT_EQ(js_trim("\xEF\xBB\xBFx\xE3\x80\x80"), "x");  // U+FEFF and U+3000 go
  std::string text = "  abc  ";
  std::string_view trimmed = js_trim(text);
  EXPECT_EQ(trimmed.data(), text.data() + 2);  // a view, not a copy
}

TEST(JsSliceUtf16, CutsAtCodeUnits) {
  const std::string emoji = "\xF0\x9F\x98\x80";
  EXPECT_EQ(js_slice_utf16(emoji, 1), "\xEF\xBF\xBD");
  EXPECT_EQ(js_slice_utf16(emoji, 2), emoji);
  EXPECT_EQ(js_slice_utf16("abcdef", 3), "abc");
  EXPECT_EQ(js_slice_utf16("abc", 10), "abc");
  EXPECT_EQ(js_slice_utf16("abc", 0), "");
  EXPECT_EQ(js_slice_utf16("\xC3\xA9"
                           "a" +
                               emoji + "b",
                           4),
            "\xC3\xA9"
            "a" +
                emoji);
  EXPECT_EQ(js_slice_utf16("a\xFF"
                           "b",
                           2),
            "a\xEF\xBF\xBD");
}

TEST(NodeHeader, FoldsRepeatedHeaders) {
  const std::vector<HeaderField> headers = {
      {"Cookie", "a=1"},     {"Host", "one"},       {"cookie", "b=2"},
      {"host", "two"},       {"Accept", "x"},       {"accept", "y"},
      {"Set-Cookie", "s=1"}, {"set-cookie", "s=2"}, {"X-Name", "caf\xE9"},
  };
  struct Case {
    std::string_view name;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"cookie", "a=1; b=2"},     {"host", "one"},           {"accept", "x, y"},
      {"set-cookie", "s=1, s=2"}, {"x-name", "caf\xC3\xA9"}, {"missing", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(node_header(headers, c.name), c.value) << c.name;
  }

  boost::beast::http::fields fields;
  fields.insert("Cookie", "a=1");
  fields.insert("X-Other", "z");
  fields.insert("cookie", "b=2");
  EXPECT_EQ(node_header(fields, "cookie"), "a=1; b=2");
  EXPECT_EQ(node_header(fields, "user-agent"), std::nullopt);
}

}  // namespace
}  // namespace base::js
