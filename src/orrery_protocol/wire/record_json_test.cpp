#include "orrery_protocol/wire/record_json.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orrery_protocol::wire::record_json {
namespace {

// A record of two keys read from text through the strict parse: the value of "a" as text, or
// the refusal.
std::string read_a(std::string_view text) {
  auto value = hand::reader::parse_strict(text);
  if (!value) {
    return "parse: " + value.error().message;
  }
  auto f = FieldReader::open(*value, "Pair", {"a", "b"});
  if (!f) {
    return "open: " + f.error().message;
  }
  auto a = f->string("a");
  if (!a) {
    return "a: " + a.error().message;
  }
  auto b = f->opt_u32("b");
  if (!b) {
    return "b: " + b.error().message;
  }
  return *a;
}

TEST(FieldReader, KeysAndForms) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::string_view result;
  };
  const Case cases[] = {
      {"unknown keys ignored, also repeated", R"({"x":1,"a":"v","x":[],"x":{"y":1,"y":2}})", "v"},
      {"known key repeated", R"({"a":"v","x":0,"a":"w"})",
       "open: duplicate field `a` at line 1 column 18"},
      {"known key repeated after an unknown one repeated", "{\"x\":0,\"x\":1,\n\"b\":1,\"b\":2}",
       "open: duplicate field `b` at line 2 column 9"},
      {"same key in a nested unknown value", R"({"a":"v","x":{"a":1}})", "v"},
      {"missing", R"({"b":1})", "a: missing field `a`"},
      {"wrong type", R"({"a":1.0})", "a: invalid type: floating point `1.0`, expected a string"},
      {"null optional", R"({"a":"v","b":null})", "v"},
      {"optional out of range", R"({"a":"v","b":4294967296})",
       "b: invalid value: integer `4294967296`, expected u32"},
      {"negative optional", R"({"a":"v","b":-1})", "b: invalid value: integer `-1`, expected u32"},
      {"array form", R"(["v",7])", "v"},
      {"short array, optional key left off", R"(["v"])", "v"},
      {"empty array", R"([])", "a: invalid length 0, expected struct Pair with 2 elements"},
      {"long array", R"(["v",1,2])",
       "open: invalid length 3, expected struct Pair with 2 elements"},
      {"not a record", R"("v")", R"(open: invalid type: string "v", expected struct Pair)"},
      {"syntax", R"({"a":"v",})", "parse: trailing comma at line 1 column 10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_a(c.text), c.result);
  }
}

TEST(FieldReader, ReadsTreesThroughABufferedCopy) {
  const nlohmann::json tree = {{"a", "v"}, {"b", 3}};
  auto f = FieldReader::open(tree, "Pair", {"a", "b"});
  ASSERT_TRUE(f.has_value()) << f.error().message;
  const FieldReader moved = std::move(*f);  // the copy moves with the reader
  EXPECT_EQ(moved.string("a").value(), "v");
  EXPECT_EQ(moved.u64("b").value(), 3u);
  EXPECT_EQ(as_i64(nlohmann::json(-4)).value(), -4);
  EXPECT_EQ(as_u64(nlohmann::json(-4)).error().message,
            "invalid value: integer `-4`, expected u64");
}

TEST(FieldReader, TreeOfRefusesARepeatedKeyItCannotKeep) {
  auto value = hand::reader::parse_strict(R"({"r":[{"k":1,"k":2}]})");
  ASSERT_TRUE(value.has_value());
  auto tree = tree_of(*value);
  ASSERT_FALSE(tree.has_value());
  EXPECT_EQ(tree.error().message, "duplicate field `k` at line 1 column 16");
  auto plain = tree_of(*hand::reader::parse_strict(R"({"r":[{"k":1}],"s":{"k":2}})"));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->dump(), R"({"r":[{"k":1}],"s":{"k":2}})");
}

}  // namespace
}  // namespace orrery_protocol::wire::record_json
