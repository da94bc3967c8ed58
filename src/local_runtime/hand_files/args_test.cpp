#include "local_runtime/hand_files/args.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace local_runtime::hand_files {
namespace {

using nlohmann::json;

TEST(ArgumentReaders, NumberAcceptsOnlyIntegerLiteralsBelowTwoToTheFiftyThree) {
  struct Case {
    const char* text;  // the member's JSON text
    std::optional<std::uint64_t> value;
  };
  const Case cases[] = {
      {"0", 0},
      {"9007199254740991", 9007199254740991ULL},
      {"9007199254740992", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"-1", std::nullopt},
      {"1.0", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {"\"5\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {"[]", std::nullopt},
      {"{}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const json args = json::parse(std::string("{\"n\":") + c.text + "}");
    auto r = number(args, "n", 7);
    if (c.value) {
      ASSERT_TRUE(r.has_value()) << r.error().display();
      EXPECT_EQ(*r, *c.value);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().display(), "args_invalid: n must be a non-negative safe integer");
    }
  }
  // Values built in code rather than parsed are judged the same way.
  EXPECT_EQ(*number(json{{"n", 3}}, "n", std::nullopt), 3U);
  EXPECT_FALSE(number(json{{"n", -3}}, "n", std::nullopt).has_value());
}

TEST(ArgumentReaders, AbsentKeysAndArgumentsThatAreNoObject) {
  for (const json& args : {json::object(), json::array({1}), json(nullptr), json("x")}) {
    SCOPED_TRACE(args.dump());
    EXPECT_EQ(*number(args, "n", 0), 0U);
    EXPECT_EQ(number(args, "n", std::nullopt).error().display(), "args_invalid: n is required");
    EXPECT_EQ(*flag(args, "f"), false);
    EXPECT_EQ(string(args, "s").error().display(), "args_invalid: s must be a string");
    EXPECT_EQ(*optional_number(args, "n"), std::nullopt);
    EXPECT_EQ(*optional_string(args, "s"), std::nullopt);
  }
}

TEST(ArgumentReaders, PresentValuesOfTheWrongTypeNullIncluded) {
  const json args = {{"f", nullptr}, {"g", "true"}, {"s", 5},
                     {"t", nullptr}, {"ok", "x"},   {"b", true}};
  EXPECT_EQ(flag(args, "f").error().message, "f must be boolean");
  EXPECT_EQ(flag(args, "g").error().message, "g must be boolean");
  EXPECT_EQ(*flag(args, "b"), true);
  EXPECT_EQ(string(args, "s").error().message, "s must be a string");
  EXPECT_EQ(optional_string(args, "t").error().message, "t must be a string");
  EXPECT_EQ(optional_number(args, "t").error().message, "t must be a non-negative safe integer");
  EXPECT_EQ(*string(args, "ok"), "x");
}

}  // namespace
}  // namespace local_runtime::hand_files
