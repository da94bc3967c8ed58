#include "orrery_client/cli/json_input.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orrery_client::cli {
namespace {

TEST(JsonInput, SaysWhatWasWrongInItsOwnWords) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::string_view error;  // empty: parses
  };
  const Case cases[] = {
      {"object", R"({"a": [1, true, null]})", ""},
      {"bare word", "x", "unexpected 'x' at line 1, column 1"},
      {"cut short", "{\"a\":", "the text ends before the JSON value is complete"},
      {"open string", "{\"a\":\"b", "the text ends before the JSON value is complete"},
      {"empty", "", "the text is empty; a JSON value was expected"},
      {"blank", " \n\t", "the text is empty; a JSON value was expected"},
      {"second line", "{\n  \"a\" 1}", "unexpected '1' at line 2, column 7"},
      {"trailing text", "{} x", "unexpected 'x' at line 1, column 4"},
      {"trailing comma", "[1,]", "unexpected ']' at line 1, column 4"},
      {"not UTF-8", "\"a\xFF\"", "unexpected byte 0xFF at line 1, column 3"},
      {"control character", "\"a\tb\"", "unexpected byte 0x09 at line 1, column 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_json_input(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(parsed.has_value()) << parsed.error();
      EXPECT_EQ(*parsed, nlohmann::json::parse(c.text));
    } else {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace orrery_client::cli
