#include "orrery_protocol/receipt/js.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orrery_protocol::receipt::js {
namespace {

using nlohmann::json;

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

}  // namespace
}  // namespace orrery_protocol::receipt::js
