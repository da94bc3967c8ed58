#include "orrery_protocol/hand/record_reader.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orrery_protocol::hand::reader {
namespace {

namespace codec = workflow_protocol::codec;

// The strict parse follows the record codec's tokenizer: its texts and positions.
TEST(ParseStrict, RefusesWhereTheFaultIsSeen) {
  struct Case {
    std::string_view name;
    std::string text;
    std::string_view message;
  };
  const Case cases[] = {
      {"syntax fault after a repeated key", R"({"a":1,"a":2,)",
       "EOF while parsing a value at line 1 column 13"},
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

// A repeated key is kept, in text order, with where the repetition stood; the same key in
// separate objects is no repetition.
TEST(ParseStrict, KeepsRepeatedKeysWithTheirPlace) {
  const auto r = parse_strict("{\"x\":[{\"k\":null,\n \"k\" :0,\"j\":1,\"k\":2}],\"y\":{\"k\":3}}");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  const codec::Buffered& inner = r->entries.at(0).second.elements.at(0);
  ASSERT_EQ(inner.entries.size(), 4u);
  EXPECT_EQ(inner.entries[3].first, "k");
  EXPECT_EQ(inner.entries[3].second.u64, 2u);
  ASSERT_EQ(inner.repeats.size(), 2u);
  EXPECT_EQ(inner.repeats[0].first, 1u);
  EXPECT_EQ(inner.repeats[0].second, (codec::Position{2, 5}));
  EXPECT_EQ(inner.repeats[1].first, 3u);
  EXPECT_EQ(inner.repeats[1].second, (codec::Position{2, 17}));
  EXPECT_TRUE(r->repeats.empty());
  EXPECT_TRUE(r->entries.at(1).second.repeats.empty());
}

// Past a few dozen keys repetitions are looked up in a set of the keys: found the same, each
// placed on its own line.
TEST(ParseStrict, KeepsRepeatedKeysOfALargeObject) {
  std::string text = "{";
  for (int i = 0; i < 40; ++i) {
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  }
  text += "\n\"k3\":0,\n\"k39\":1,\"k40\":2,\"k3\":3}";
  const auto r = parse_strict(text);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  ASSERT_EQ(r->entries.size(), 44u);
  ASSERT_EQ(r->repeats.size(), 3u);
  EXPECT_EQ(r->repeats[0], (std::pair<std::size_t, codec::Position>{40, {2, 4}}));
  EXPECT_EQ(r->repeats[1], (std::pair<std::size_t, codec::Position>{41, {3, 5}}));
  EXPECT_EQ(r->repeats[2], (std::pair<std::size_t, codec::Position>{43, {3, 20}}));
}

TEST(ParseStrict, KeepsNumberKinds) {
  const auto r =
      parse_strict(R"({"a":{"k":18446744073709551615},"b":{"k":-9223372036854775808},"c":1.0})");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  const auto& a = r->entries.at(0).second.entries.at(0).second;
  EXPECT_EQ(a.kind, codec::Buffered::Kind::Unsigned);
  EXPECT_EQ(a.u64, 18446744073709551615ULL);
  const auto& b = r->entries.at(1).second.entries.at(0).second;
  EXPECT_EQ(b.kind, codec::Buffered::Kind::Signed);
  EXPECT_EQ(b.i64, INT64_MIN);
  EXPECT_EQ(r->entries.at(2).second.kind, codec::Buffered::Kind::Float);
  const auto deep = parse_strict(std::string(127, '[') + std::string(127, ']'));
  EXPECT_TRUE(deep.has_value());
}

}  // namespace
}  // namespace orrery_protocol::hand::reader
