#include "orrery_protocol/hand/record_reader.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orrery_protocol::hand::reader {
namespace {

// The strict parse follows the record codec's tokenizer: its texts and positions, and a repeated
// key refused where it is seen, before anything after it is read.
TEST(ParseStrict, RefusesWhereTheFaultIsSeen) {
  struct Case {
    std::string_view name;
    std::string text;
    std::string_view message;
  };
  const Case cases[] = {
      {"repeated key before a later syntax fault", R"({"a":1,"a":2,)",
       "duplicate field `a` at line 1 column 10"},
      {"repeated key in a nested object", "{\"x\":[{\"k\":null,\n \"k\" :0}]}",
       "duplicate field `k` at line 2 column 5"},
      {"early end", R"({"a":[1,2)", "EOF while parsing a list at line 1 column 9"},
      {"trailing comma", R"([1,])", "trailing comma at line 1 column 4"},
      {"trailing characters", R"({} x)", "trailing characters at line 1 column 4"},
      {"invalid UTF-8 in a string", "\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"128 levels", std::string(128, '[') + std::string(128, ']'),
       "recursion limit exceeded at line 1 column 128"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = parse_strict(c.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(ParseStrict, KeepsNumberKindsAndTheSameKeyInSeparateObjects) {
  const auto r =
      parse_strict(R"({"a":{"k":18446744073709551615},"b":{"k":-9223372036854775808},"c":1.0})");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_TRUE((*r)["a"]["k"].is_number_unsigned());
  EXPECT_EQ((*r)["a"]["k"].get<std::uint64_t>(), 18446744073709551615ULL);
  EXPECT_EQ((*r)["b"]["k"].get<std::int64_t>(), INT64_MIN);
  EXPECT_TRUE((*r)["c"].is_number_float());
  const auto deep = parse_strict(std::string(127, '[') + std::string(127, ']'));
  EXPECT_TRUE(deep.has_value());
}

}  // namespace
}  // namespace orrery_protocol::hand::reader
