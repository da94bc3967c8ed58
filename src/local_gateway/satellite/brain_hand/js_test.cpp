#include "local_gateway/satellite/brain_hand/js.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "base/js/string.hpp"

namespace local_gateway::satellite::brain_hand::js {
namespace {

using base::js::JsValue;

// The text-to-number rules the module relies on, as the JavaScript service reads them.
TEST(PairingJs, StringToNumber) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string_view text;
    double want;
  };
  const Case cases[] = {
      {"  12  ", 12},
      {"", 0},
      {" \t ", 0},
      {"\xC2\xA0"
       "12\xEF\xBB\xBF",
       12},
      {"\xC2\x85"
       "12",
       nan},
      {"0x1F", 31},
      {"0B101", 5},
      {"0o17", 15},
      {"0x", nan},
      {"0x1G", nan},
      {"-0x10", nan},
      {"0x1000000000000000000000000000000000", nan},
      {"1e3", 1000},
      {".5", 0.5},
      {"5.", 5},
      {"1e", nan},
      {"+", nan},
      {"1,000", nan},
      {"1.2.3", nan},
      {"Infinity", inf},
      {"+Infinity", inf},
      {"-Infinity", -inf},
      {"infinity", nan},
      {"007", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const double got = base::js::js_string_to_number(c.text);
    if (std::isnan(c.want)) {
      EXPECT_TRUE(std::isnan(got)) << got;
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
  EXPECT_TRUE(std::signbit(base::js::js_string_to_number("-0")));
}

TEST(PairingJs, StringForms) {
  EXPECT_EQ(js_string_of(std::optional<JsValue>()), "undefined");
  EXPECT_EQ(js_string_of(JsValue(nullptr)), "null");
  EXPECT_EQ(string_or_empty(JsValue(0)), "");
  EXPECT_EQ(string_or_empty(JsValue(false)), "");
  EXPECT_EQ(string_or_empty(std::optional<JsValue>()), "");
  EXPECT_EQ(string_or_empty(JsValue("x")), "x");
  EXPECT_EQ(string_or_empty(JsValue(42)), "42");
}

TEST(PairingJs, ErrorValues) {
  EXPECT_EQ(JsError::error("m", std::string()).code_or("fallback"), "fallback");
  EXPECT_EQ(JsError::error("m").code_or("fallback"), "fallback");
  EXPECT_EQ(JsError::error("m", std::string("ENOENT")).code_or("fallback"), "ENOENT");
  EXPECT_EQ(JsError::fetch_failed(), (JsError{"TypeError", "fetch failed", std::nullopt}));
  EXPECT_EQ(PairFail::of(JsError::error("a \"b\"", std::string("E"))).diagnostic(),
            R"(Js(JsError { name: "Error", message: "a \"b\"", code: Some("E") }))");
  EXPECT_EQ(PairFail::unsupported_case("why").diagnostic(), R"(Unsupported("why"))");
  EXPECT_EQ(SealError::thrown("t").diagnostic(), R"(Thrown("t"))");
}

}  // namespace
}  // namespace local_gateway::satellite::brain_hand::js
