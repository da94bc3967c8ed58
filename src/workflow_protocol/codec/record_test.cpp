#include "workflow_protocol/codec/record.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/workflow_mutations.hpp"
#include "workflow_protocol/model/timer_subscription.hpp"

namespace workflow_protocol::codec {
namespace {

using model::OptionalField;
using nlohmann::json;

enum class Color { Red, DarkBlue };

// A small record with every presence kind: the fixture for the general rules.
struct Probe {
  std::string name;
  Color color = Color::Red;
  OptionalField<bool> flag;
  OptionalField<std::string> note;
  bool operator==(const Probe&) const = default;
};

}  // namespace

template <>
struct EnumTraits<Color> {
  static std::span<const std::string_view> names() {
    static constexpr std::string_view kNames[] = {"red", "dark_blue"};
    return kNames;
  }
};

template <>
struct RecordTraits<Probe> {
  static const RecordOps& ops() {
    static constexpr FieldOps kFields[] = {field<&Probe::name>("name"),
                                           field<&Probe::color>("color"),
                                           field<&Probe::flag>("flag"),
                                           field<&Probe::note>("note")};
    static const RecordOps kOps = record_ops("Probe", kFields);
    return kOps;
  }
};

struct Strict {
  std::string a;
  std::string b;
  bool operator==(const Strict&) const = default;
};

template <>
struct RecordTraits<Strict> {
  static const RecordOps& ops() {
    static constexpr FieldOps kFields[] = {field<&Strict::a>("a"), field<&Strict::b>("b")};
    static const RecordOps kOps = record_ops("Strict", kFields, UnknownKeys::Refuse);
    return kOps;
  }
};

namespace {

TEST(RecordReader, TriStateFieldsKeepTheirState) {
  struct Case {
    std::string_view name;
    std::string_view text;
    Probe expected;
  };
  const Case cases[] = {
      {"absent", R"({"name":"n","color":"red"})", Probe{"n", Color::Red, {}, {}}},
      {"null", R"({"name":"n","color":"red","flag":null,"note":null})",
       Probe{"n", Color::Red, OptionalField<bool>::null(), OptionalField<std::string>::null()}},
      {"present false and empty text", R"({"name":"n","color":"dark_blue","flag":false,"note":""})",
       Probe{"n", Color::DarkBlue, OptionalField<bool>::present(false),
             OptionalField<std::string>::present("")}},
      {"short array leaves trailing tri-states absent", R"(["n","red"])",
       Probe{"n", Color::Red, {}, {}}},
      {"enum as one-entry map", R"({"name":"n","color":{"dark_blue":null}})",
       Probe{"n", Color::DarkBlue, {}, {}}},
      {"escaped key letter", R"({"n\u0061me":"n","color":"red"})", Probe{"n", Color::Red, {}, {}}},
      {"unknown key twice and deep", R"({"x":1,"name":"n","x":[[[[{}]]]],"color":"red","Name":0})",
       Probe{"n", Color::Red, {}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = read_text<Probe>(c.text);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(*r, c.expected);
    EXPECT_EQ(read_text<Probe>(write_text(*r)), *r);  // round trip keeps each state
    json tree;
    write_to_tree(*r, tree);
    EXPECT_EQ(read_tree<Probe>(tree), *r);
  }
  EXPECT_EQ(write_text(Probe{"n", Color::Red, OptionalField<bool>::null(), {}}),
            R"({"name":"n","color":"red","flag":null})");
}

TEST(RecordReader, SyntaxAndRuleRefusalsFromText) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {"empty text", "", "EOF while parsing a value at line 1 column 0"},
      {"white space only", " \n ", "EOF while parsing a value at line 2 column 1"},
      {"byte order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"second record", R"({"name":"n","color":"red"} {})", "trailing characters at line 1 column 28"},
      {"string in place of record", R"("x")", "invalid type: string \"x\", expected struct Probe at line 1 column 3"},
      {"enum unknown", R"({"name":"n","color":"Red"})",
       "unknown variant `Red`, expected `red` or `dark_blue` at line 1 column 25"},
      {"enum as number", R"({"name":"n","color":7})", "expected value at line 1 column 21"},
      {"broken null", R"({"name":"n","color":"red","flag":nul})", "expected ident at line 1 column 37"},
      {"cut null", R"({"name":"n","color":"red","flag":nu)", "EOF while parsing a value at line 1 column 35"},
      {"duplicate after null", R"({"flag":null,"flag":true})", "duplicate field `flag` at line 1 column 19"},
      {"duplicate before missing", R"({"name":"a","name":"a"})", "duplicate field `name` at line 1 column 18"},
      {"wrong kind before missing", R"({"name":1})", "invalid type: integer `1`, expected a string at line 1 column 9"},
      {"missing", "{\n}", "missing field `name` at line 2 column 1"},
      {"trailing comma in object", R"({"name":"n",})", "trailing comma at line 1 column 13"},
      {"key not a string", R"({1:2})", "key must be a string at line 1 column 2"},
      {"colon missing", R"({"name" "n"})", "expected `:` at line 1 column 9"},
      {"comma missing", R"({"name":"n" "color":"red"})", "expected `,` or `}` at line 1 column 13"},
      {"cut object", R"({"name":"n")", "EOF while parsing an object at line 1 column 11"},
      {"cut array", R"(["n")", "EOF while parsing a list at line 1 column 4"},
      {"cut string", R"({"name":"n)", "EOF while parsing a string at line 1 column 10"},
      {"bad escape", R"({"name":"\q"})", "invalid escape at line 1 column 11"},
      {"control character", "{\"name\":\"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
      {"lone trailing surrogate", R"({"name":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 15"},
      {"unpaired leading surrogate", R"({"name":"\ud800x"})", "unexpected end of hex escape at line 1 column 16"},
      {"invalid UTF-8", "{\"name\":\"\xFF\"}", "invalid unicode code point at line 1 column 11"},
      {"invalid number", R"({"x":01})", "invalid number at line 1 column 7"},
      {"number out of range", R"({"name":1e400})", "number out of range at line 1 column 13"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = read_text<Probe>(c.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), c.error);
  }
  const auto refused = read_text<Strict>(R"({"a":"1", "c" :"2"})");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "unknown field `c`, expected `a` or `b` at line 1 column 14");
}

TEST(RecordReader, EnumerationsFromTreesAndBufferedValues) {
  struct Case {
    std::string_view name;
    json color;
    std::string_view error;
  };
  const Case cases[] = {
      {"number", json(7), "invalid type: integer `7`, expected string or map"},
      {"two entries", json::parse(R"({"red":null,"dark_blue":null})"),
       "invalid value: map, expected map with a single key"},
      {"unknown", json("blue"), "unknown variant `blue`, expected `red` or `dark_blue`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json record = {{"name", "n"}, {"color", c.color}};
    const auto from_tree = read_tree<Probe>(record);
    ASSERT_FALSE(from_tree.has_value());
    EXPECT_EQ(from_tree.error().text(), c.error);
    const std::string text = record.dump();
    TextReader reader(text);
    const auto buffered = reader.buffer_value();
    ASSERT_TRUE(buffered.has_value());
    const auto from_buffered = read_buffered<Probe>(*buffered);
    ASSERT_FALSE(from_buffered.has_value());
    EXPECT_EQ(from_buffered.error().text(), c.error);
  }
}

TEST(RecordReader, NestingBudgetAndSkippedDepth) {
  // 127 levels of arrays read as buffered value; 128 fail.
  std::string ok = std::string(127, '[') + std::string(127, ']');
  TextReader r1(ok);
  EXPECT_TRUE(r1.buffer_value().has_value());
  std::string deep = std::string(128, '[') + std::string(128, ']');
  TextReader r2(deep);
  const auto refused = r2.buffer_value();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "recursion limit exceeded at line 1 column 128");
  // A MiB of brackets under an unknown key is verified without recursion or budget.
  const std::string skipped = R"({"name":"n","x":)" + std::string(1 << 20, '[') +
                              std::string(1 << 20, ']') + R"(,"color":"red"})";
  const auto read = read_text<Probe>(skipped);
  ASSERT_TRUE(read.has_value()) << read.error().text();
  const std::string unclosed = R"({"name":"n","x":)" + std::string(1 << 20, '[');
  const auto cut = read_text<Probe>(unclosed);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().message, "EOF while parsing a value");
}

// Seeded mutations of valid records: every input gives a record that round-trips or one failure
// whose text fits the reader's grammar; nothing crashes or hangs.
TEST(RecordReader, SeededMutationsNeverCrashAndFailCleanly) {
  const std::string seeds[] = {
      codec::write_text(model::TimerStateRequest{"srq", "act", 1, 2, "r", {"m", {1, 2}}, {"c", {}}, "d"}),
      R"(["s","a",0,"topic","f",["cur",[9]],"w",["done",[]],["cancel",[]],"d"])",
      R"({"stateRequestId":"s\u00e9\ud83d\ude00","x":[1,{"y":-0}],"generation":-9223372036854775808})",
  };
  testing_workflow::run_mutation_loop<model::TimerStateRequest>(seeds, 50201, 100000);
}

}  // namespace
}  // namespace workflow_protocol::codec
