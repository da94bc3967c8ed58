#include "orrery_protocol/receipt/js.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"

namespace orrery_protocol::receipt::js {
namespace {

using nlohmann::json;

const std::string kGrin = "\xF0\x9F\x98\x80";               // U+1F600
const std::string kReserved3D = "\xF4\x8F\xA0\xBD";         // U+10F83D, stands for D83D
const std::string kReservedFirstText = "\xF4\x8F\xA0\x80";  // U+10F800

TEST(JsNumberToString, Table) {
  struct Case {
    double x;
    std::string text;
  };
  const Case cases[] = {
      {-0.0, "0"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {0.1 + 0.2, "0.30000000000000004"},
      {9007199254740992.0, "9007199254740992"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {std::nan(""), "NaN"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(js_number_to_string(c.x), c.text);
  }
}

TEST(JsonQuote, EscapesAsStringify) {
  EXPECT_EQ(json_quote(std::string("a\0b", 3)), R"("a\u0000b")");
  EXPECT_EQ(json_quote("\x0b\x7f\"\\\n"), "\"\\u000b\x7f\\\"\\\\\\n\"");
  EXPECT_EQ(json_quote(kReservedFirstText), R"("\ud800")");
  EXPECT_EQ(json_quote("\xE2\x80\xA8" + kGrin), "\"\xE2\x80\xA8" + kGrin + "\"");
}

TEST(JsString, Table) {
  const json nested = json::array({nullptr, 1, json::array({2, 3})});
  const json object = json::object();
  const json integer = 9007199254740993ULL;
  EXPECT_EQ(js_string(&nested), ",1,2,3");
  EXPECT_EQ(js_string(&object), "[object Object]");
  EXPECT_EQ(js_string(nullptr), "undefined");
  EXPECT_EQ(js_string(&integer), "9007199254740992");
}

TEST(TrimmedStringOrEmpty, Table) {
  struct Case {
    std::string name;
    json value;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"zero", 0, ""},
      {"false", false, ""},
      {"null", nullptr, ""},
      {"empty", "", ""},
      {"true", true, "true"},
      {"empty array", json::array(), ""},
      {"object", json::object(), "[object Object]"},
      {"spaced", "\xEF\xBB\xBF a \xC2\xA0", "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trimmed_string_or_empty(&c.value), c.text);
  }
  EXPECT_EQ(trimmed_string_or_empty(nullptr), "");
  const json spaces = "  ";
  const json padded = " x ";
  const json number = 5;
  EXPECT_FALSE(trimmed_str(&spaces).has_value());
  EXPECT_EQ(trimmed_str(&padded), "x");
  EXPECT_FALSE(trimmed_str(&number).has_value());
  // U+0085 is not white space.
  EXPECT_EQ(js_trim("\xC2\x85x"), "\xC2\x85x");
}

TEST(PacketScope, PicksOptionsScopeOrPacket) {
  const json with_empty = {{"executionOptions", ""}, {"scope", json::object()}};
  EXPECT_EQ(packet_scope(&with_empty), &with_empty["scope"]);
  const json neither = {{"a", 1}};
  EXPECT_EQ(packet_scope(&neither), &neither);
  const json zero = 0;
  EXPECT_EQ(packet_scope(&zero), nullptr);
  const json text = "x";
  EXPECT_EQ(packet_scope(&text), &text);
  const json options = {{"executionOptions", {{"k", 1}}}, {"scope", {{"k", 2}}}};
  EXPECT_EQ(packet_scope(&options), &options["executionOptions"]);
  EXPECT_EQ(packet_scope(nullptr), nullptr);
  const json one = 1;
  const json empty = "";
  EXPECT_EQ(js_or(&empty, &one), &one);
  EXPECT_EQ(js_or(&one, nullptr), &one);
  EXPECT_EQ(get(&options, "missing"), nullptr);
  EXPECT_EQ(get(&one, "k"), nullptr);
}

TEST(Utf16, UnitsTextAndPrefixes) {
  EXPECT_EQ(js_prefix("a" + kGrin, 2), "a" + kReserved3D);
  EXPECT_EQ(utf16_prefix("a" + kGrin, 2), "a");
  EXPECT_EQ(utf16_prefix("a" + kGrin, 3), "a" + kGrin);
  EXPECT_EQ(js_text(u"\xD83D\xDE00"), kGrin);
  EXPECT_FALSE(js_text(u"\xDBFF\xDC00").has_value());
  EXPECT_EQ(js_text(u"\xDC00"), "\xF4\x8F\xB0\x80");  // U+10FC00
  EXPECT_EQ(js_units(kReserved3D + "a"), std::u16string(u"\xD83D"
                                                        u"a"));
  EXPECT_TRUE(reserved_for_lone_surrogate("x" + kReservedFirstText));
  EXPECT_FALSE(reserved_for_lone_surrogate("x" + kGrin));
}

TEST(CmpUtf16, OrdersByCodeUnits) {
  // U+FF61 sorts after U+1F600 (first unit D83D).
  EXPECT_EQ(base::js::cmp_utf16("\xEF\xBD\xA1", kGrin), std::strong_ordering::greater);
  EXPECT_EQ(base::js::cmp_utf16("ab", "abc"), std::strong_ordering::less);
  EXPECT_EQ(base::js::cmp_utf16("b", "b"), std::strong_ordering::equal);
  EXPECT_EQ(base::js::cmp_utf16("x\xEF\xBD\xA1", "x" + kGrin), std::strong_ordering::greater);
}

// On text that is not UTF-8 the order must still be the order of the decoded units (each
// ill-formed byte one U+FFFD), the same whichever text comes first, so that a sort is stable.
TEST(CmpUtf16, AntisymmetricOnIllFormedText) {
  struct Case {
    std::string_view name;
    std::string a;
    std::string b;
  };
  const Case cases[] = {
      {"three-byte lead against its own prefix", "\xEE\xA4\x99", "\xEE"},
      {"lead then different continuations", "a\xEE\xA4\x99", "a\xEE\x80\xBF"},
      {"continuation against ascii", "\xEE\x41", "\xEE\xA4\x99"},
      {"truncated four-byte", "\xF4\x8F\xA0", "\xF4\x8F\xA0\x80"},
      {"stray continuations", "\x80\x80x", "\x80\x80\xBF"},
      {"reserved against invalid", kReserved3D, "\xF4\x8F\xA0"},
      {"pair against ill-formed", kGrin, "\xF0\x9F\x98"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto units_order = js_units(c.a) <=> js_units(c.b);
    EXPECT_EQ(base::js::cmp_utf16(c.a, c.b, kReservedFirst), units_order);
    EXPECT_EQ(base::js::cmp_utf16(c.b, c.a, kReservedFirst), 0 <=> units_order);
  }
}

}  // namespace
}  // namespace orrery_protocol::receipt::js
