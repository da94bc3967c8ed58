#include "region_gate/policy/js_reading.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace region_gate::policy {
namespace {

using json = nlohmann::json;

TEST(IsProviderRegionRefusal, ReadsStatusAndTextTheWayTheWorkerDoes) {
  struct Case {
    std::string_view name;
    json error;
    bool refusal;
  };
  const std::string gap41(41, 'x');
  const std::string gap40(40, 'x');
  const Case cases[] = {
      {"location phrase", {{"message", "Request not allowed from your location."}}, true},
      {"phrase with 403",
       {{"message", "Request not allowed from your location."}, {"status", 403}},
       true},
      {"phrase with 400",
       {{"message", "Request not allowed from your location."}, {"status", 400}},
       false},
      {"code wins over status", {{"code", "unsupported_country"}, {"status", 400}}, true},
      {"nested error code",
       {{"error", {{"code", "UNSUPPORTED_COUNTRY"}}}, {"statusCode", 500}},
       true},
      {"model not available", {{"message", "This model is not available in your region"}}, true},
      {"territory", {{"message", "Country, region, or territory not supported"}}, true},
      {"colon gap", {{"message", "region: not supported."}}, true},
      {"dot in gap", {{"message", "region. not supported"}}, false},
      {"gap of 40", {{"message", "country" + gap40 + "not available"}}, true},
      {"gap of 41", {{"message", "country" + gap41 + "not available"}}, false},
      // Forty characters beyond U+FFFF are eighty UTF-16 units.
      {"gap counted in UTF-16 units",
       {{"message",
         "country \xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"
         "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"
         "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"
         "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"
         "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"
         " not available"}},
       false},
      {"status as text 403",
       {{"message", "not supported in your country"}, {"status", "403"}},
       true},
      {"status as text 400",
       {{"message", "not supported in your country"}, {"status", "400"}},
       false},
      {"status 0 hides statusCode",
       {{"message", "not supported in your country"}, {"status", 0}, {"statusCode", 400}},
       true},
      {"null status falls to statusCode",
       {{"message", "not supported in your country"}, {"status", nullptr}, {"statusCode", 451}},
       false},
      {"response status",
       {{"message", "not supported in your country"}, {"response", {{"status", 500}}}},
       false},
      {"status array of one",
       {{"message", "not available in your region"}, {"status", {"400"}}},
       false},
      {"status array of two is no number",
       {{"message", "not available in your region"}, {"status", {400, 401}}},
       true},
      {"status object is no number",
       {{"message", "not available in your region"}, {"status", json::object()}},
       true},
      {"body text", {{"body", "Not Available In Your Country"}}, true},
      {"array body joined", {{"body", {"request not allowed", "from your region"}}}, false},
      {"plain string", "Request not allowed from your location.", false},
      {"null", nullptr, false},
      {"empty object", json::object(), false},
      {"unrelated", {{"message", "rate limited"}, {"status", 403}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_provider_region_refusal(c.error), c.refusal);
  }
}

TEST(JsValueString, WritesNullElementsAndJsonNumbers) {
  EXPECT_EQ(js_value_string(json::parse(R"([1, null, "a"])")), "1,null,a");
  EXPECT_EQ(js_value_string(json::object()), "[object Object]");
  EXPECT_EQ(js_value_string(json::parse(R"([[1,2],{"a":1},true])")), "1,2,[object Object],true");
  EXPECT_EQ(js_value_string(json::parse("12345678901234567890")), "12345678901234567890");
  EXPECT_EQ(js_value_string(json::parse("-3")), "-3");
  EXPECT_EQ(js_value_string(json::parse("0.5")), "0.5");
  EXPECT_EQ(js_value_string(nullptr), "null");
  EXPECT_EQ(js_value_string("text"), "text");
}

TEST(JsNumber, ReadsNumberWithTheGatesThreeDifferences) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string_view text;
    double value;
  };
  const Case cases[] = {
      {" 12 ", 12},
      {"", 0},
      {"0x1F", 31},
      {"0X1f", 31},
      {"0x", nan},
      {"0b102", nan},
      {"0x+10", 16},
      {"-0x10", nan},
      {"1_000", nan},
      {"Infinity", inf},
      {"infinity", nan},
      {"1e400", inf},
      {"\xC2\x85"
       "7",
       7},
      {"\xEF\xBB\xBF"
       "7",
       7},
      {"0x1ffffffffffffffff", nan},
      {"0xffffffffffffffff", 18446744073709551615.0},
      {"-Infinity", -inf},
      {"5.", 5},
      {".5", 0.5},
      {".", nan},
      {"e5", nan},
      {"1e", nan},
      {"+-1", nan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const double v = js_number(c.text);
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(v)) << v;
    } else {
      EXPECT_EQ(v, c.value);
    }
  }
  EXPECT_TRUE(std::signbit(js_number("-0")));
}

TEST(BrainRegionTtlMs, DefaultsAndClampsTheSetting) {
  struct Case {
    std::optional<std::string_view> setting;
    std::uint64_t ms;
  };
  const Case cases[] = {
      {std::nullopt, 600000},    {"", 600000},         {"0", 600000},       {"-5", 600000},
      {"abc", 600000},           {"Infinity", 600000}, {"30000", 60000},    {"60000.9", 60000},
      {"120000", 120000},        {"1e7", 900000},      {"0x1D4C0", 120000}, {"0x+1D4C0", 120000},
      {" 90000\xC2\x85", 90000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting.value_or("(unset)"));
    EXPECT_EQ(brain_region_ttl_ms(c.setting), c.ms);
  }
}

TEST(JsCase, MapsFullUnicode) {
  EXPECT_EQ(js_upper("stra\xC3\x9F"
                     "e"),
            "STRASSE");
  EXPECT_EQ(js_lower("\xC4\xB0"), "i\xCC\x87");
  EXPECT_EQ(js_lower("Kherson OBLAST"), "kherson oblast");
}

}  // namespace
}  // namespace region_gate::policy
