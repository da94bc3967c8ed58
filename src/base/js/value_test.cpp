#include "base/js/value.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace base::js {
namespace {

std::vector<std::string> keys(const JsObject& object) {
  std::vector<std::string> out;
  for (const JsEntry& entry : object.entries) {
    out.push_back(entry.key);
  }
  return out;
}

using Keys = std::vector<std::string>;

TEST(JsObject, KeepsIndexKeysFirstInNumericOrder) {
  struct Case {
    std::string_view name;
    Keys set;
    Keys expected;
  };
  const Case cases[] = {
      {"indices before names", {"b", "a", "1", "0"}, {"0", "1", "b", "a"}},
      {"numeric not textual", {"10", "9"}, {"9", "10"}},
      {"non-canonical keys are names",
       {"x", "01", "-1", "+1", "1.5", "4294967295", " 1", "4294967294", "7"},
       {"7", "4294967294", "x", "01", "-1", "+1", "1.5", "4294967295", " 1"}},
      {"index between indices", {"5", "z", "1", "3"}, {"1", "3", "5", "z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JsObject object;
    for (const std::string& key : c.set) {
      object.set(key, 1);
    }
    EXPECT_EQ(keys(object), c.expected);
    // The bulk builder gives the same order.
    std::vector<JsEntry> entries;
    for (const std::string& key : c.set) {
      entries.push_back({key, 1});
    }
    EXPECT_EQ(keys(object_from_entries(entries)), c.expected);
  }
}

TEST(JsObject, ReplaceKeepsPlaceAndRemoveForgetsIt) {
  JsObject object;
  for (std::string_view key : {"a", "2", "b", "1"}) {
    object.set(key, key);
  }
  object.set("a", 10);
  object.set("2", 20);
  EXPECT_EQ(keys(object), (Keys{"1", "2", "a", "b"}));
  EXPECT_EQ(*object.get("a"), JsValue(10));
  EXPECT_EQ(*object.get("2"), JsValue(20));

  EXPECT_FALSE(object.remove("missing").has_value());
  EXPECT_EQ(object.size(), 4u);
  auto removed = object.remove("a");
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(*removed, JsValue(10));
  EXPECT_EQ(object.get("a"), nullptr);
  object.set("a", true);
  EXPECT_EQ(keys(object), (Keys{"1", "2", "b", "a"}));
}

TEST(JsObject, BulkBuilderMatchesRepeatedSet) {
  // Large enough for the hashed path, with repeats and index keys in scrambled order.
  std::vector<JsEntry> entries;
  JsObject expected;
  for (int i = 0; i < 300; ++i) {
    int k = (i * 37) % 101;
    std::string key = (k % 3 == 0) ? std::to_string(k) : "k" + std::to_string(k);
    entries.push_back({key, i});
    expected.set(key, i);
  }
  EXPECT_EQ(object_from_entries(entries), expected);
}

TEST(ArrayIndex, AcceptsOnlyCanonicalIndices) {
  EXPECT_EQ(array_index("0"), 0u);
  EXPECT_EQ(array_index("4294967294"), 4294967294u);
  for (std::string_view key : {"", "00", "01", "4294967295", "99999999999", "-1", "1e3", "a"}) {
    EXPECT_FALSE(array_index(key).has_value()) << key;
  }
}

TEST(JsValue, PropOnlyReadsObjects) {
  JsObject object;
  object.set("0", "zero");
  EXPECT_EQ(*JsValue(object).prop("0"), JsValue("zero"));
  EXPECT_EQ(JsValue(JsArray{1, 2}).prop("0"), nullptr);
  EXPECT_EQ(JsValue("ab").prop("0"), nullptr);
  EXPECT_EQ(JsValue().prop("0"), nullptr);
  object.set("u", kUndefined);
  EXPECT_EQ(JsValue(object).prop("u"), nullptr);
  ASSERT_NE(object.get("u"), nullptr);  // the object itself still holds the entry
  EXPECT_TRUE(object.get("u")->is<JsUndefined>());
}

TEST(JsValue, Spread) {
  auto array = JsValue(JsArray{"a", JsArray{}}).spread();
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(keys(*array), (Keys{"0", "1"}));
  EXPECT_EQ(*array->get("1"), JsValue(JsArray{}));

  auto text = JsValue("h\xC3\xA9llo").spread();
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(keys(*text), (Keys{"0", "1", "2", "3", "4"}));
  EXPECT_EQ(*text->get("1"), JsValue("\xC3\xA9"));

  auto emoji = JsValue("a\xF0\x9F\x98\x80").spread();
  ASSERT_FALSE(emoji.has_value());
  EXPECT_EQ(emoji.error(), "cannot spread a non-BMP string exactly");

  for (const JsValue& v : {JsValue(), JsValue(true), JsValue(3.5)}) {
    auto out = v.spread();
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(out->empty());
  }

  JsObject object;
  object.set("b", 1);
  object.set("1", JsArray{2});
  auto copy = JsValue(object).spread();
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(*copy, object);
}

TEST(JsValue, Truthiness) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    JsValue value;
    bool truthy;
  };
  const Case cases[] = {
      {JsValue(), false}, {false, false},    {true, true},       {0.0, false}, {-0.0, false},
      {nan, false},       {inf, true},       {-1, true},         {"", false},  {"0", true},
      {"false", true},    {JsArray{}, true}, {JsObject{}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.truthy(), c.truthy) << c.value.to_js_string();
  }
}

TEST(JsValue, StructuralEquality) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(JsValue(nan), JsValue(nan));
  EXPECT_EQ(JsValue(0.0), JsValue(-0.0));
  EXPECT_NE(JsValue(0), JsValue(false));
  EXPECT_NE(JsValue(), JsValue(""));
  EXPECT_EQ(JsValue(JsArray{1, "a"}), JsValue(JsArray{1, "a"}));
  EXPECT_NE(JsValue(JsArray{1}), JsValue(JsArray{1, 1}));
  JsObject ab;
  ab.set("a", 1);
  ab.set("b", 2);
  JsObject ba;
  ba.set("b", 2);
  ba.set("a", 1);
  EXPECT_NE(JsValue(ab), JsValue(ba));
  EXPECT_TRUE(JsValue(ab).eq(JsValue(ab).clone()));
}

TEST(JsValue, ToJsString) {
  JsArray nested{1, JsArray{2, 3}, nullptr, JsObject{}};
  EXPECT_EQ(JsValue(nested).to_js_string(), "1,2,3,,[object Object]");
  EXPECT_EQ(JsValue(JsArray{}).to_js_string(), "");
  EXPECT_EQ(JsValue(JsArray{nullptr}).to_js_string(), "");
  EXPECT_EQ(JsValue().to_js_string(), "null");
  EXPECT_EQ(JsValue(false).to_js_string(), "false");
  EXPECT_EQ(JsValue(1e21).to_js_string(), "1e+21");
  EXPECT_EQ(JsValue("x").to_js_string(), "x");
  EXPECT_EQ(JsValue(JsArray{true, "s", 0.5}).to_js_string(), "true,s,0.5");
}

TEST(FromDocument, OrdersMembersAndRoundsIntegers) {
  auto doc = nlohmann::json::parse(R"({"b":1,"a":[true,null,"s"],"1":9007199254740993,"n":-5})");
  JsValue value = from_document(doc);
  const auto* object = value.get_if<JsObject>();
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(keys(*object), (Keys{"1", "a", "b", "n"}));
  EXPECT_EQ(*object->get("1"), JsValue(9007199254740992.0));
  EXPECT_EQ(*object->get("a"), JsValue(JsArray{true, nullptr, "s"}));
  EXPECT_EQ(*object->get("n"), JsValue(-5));
  EXPECT_EQ(from_json_value(nlohmann::json(2.5)), JsValue(2.5));
}

// Undefined as a value: what String(), truthiness and spread make of it, alone and inside.
TEST(JsValue, UndefinedBehavesAsInJavaScript) {
  const JsValue undefined(kUndefined);
  EXPECT_EQ(undefined.kind(), JsKind::Undefined);
  EXPECT_EQ(undefined.to_js_string(), "undefined");
  EXPECT_FALSE(undefined.truthy());
  ASSERT_TRUE(undefined.spread().has_value());
  EXPECT_TRUE(undefined.spread()->empty());
  EXPECT_EQ(JsValue(JsArray{1, JsArray{2, 3}, nullptr, kUndefined}).to_js_string(), "1,2,3,,");
  EXPECT_EQ(undefined, JsValue(kUndefined));
  EXPECT_NE(undefined, JsValue(nullptr));
}

TEST(StrictEq, FollowsTripleEquals) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  using Opt = std::optional<JsValue>;
  struct Case {
    std::string_view name;
    Opt a;
    Opt b;
    bool expected;
  };
  const Case cases[] = {
      {"undefined === undefined", std::nullopt, std::nullopt, true},
      {"undefined !== null", std::nullopt, JsValue(nullptr), false},
      {"null !== undefined", JsValue(nullptr), std::nullopt, false},
      {"null === null", JsValue(nullptr), JsValue(nullptr), true},
      {"true === true", JsValue(true), JsValue(true), true},
      {"true !== false", JsValue(true), JsValue(false), false},
      {"0 === -0", JsValue(0.0), JsValue(-0.0), true},
      {"NaN !== NaN", JsValue(nan), JsValue(nan), false},
      {"1 !== \"1\"", JsValue(1), JsValue("1"), false},
      {"0 !== false", JsValue(0), JsValue(false), false},
      {"texts by identity of text", JsValue("ab"), JsValue("ab"), true},
      {"texts differ", JsValue("ab"), JsValue("aB"), false},
      {"arrays never", JsValue(JsArray{}), JsValue(JsArray{}), false},
      {"objects never", JsValue(JsObject{}), JsValue(JsObject{}), false},
      {"absent === undefined", std::nullopt, JsValue(kUndefined), true},
      {"undefined === undefined value", JsValue(kUndefined), JsValue(kUndefined), true},
      {"undefined !== null value", JsValue(kUndefined), JsValue(nullptr), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(strict_eq(c.a, c.b), c.expected);
  }
}

TEST(JsToNumber, FollowsNumberConversion) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string_view name;
    std::optional<JsValue> value;
    double expected;
  };
  const Case cases[] = {
      {"undefined", std::nullopt, nan},
      {"null", JsValue(nullptr), 0},
      {"false", JsValue(false), 0},
      {"true", JsValue(true), 1},
      {"number", JsValue(-2.5), -2.5},
      {"text", JsValue(" 0x10 "), 16},
      {"bad text", JsValue("1a"), nan},
      {"empty array", JsValue(JsArray{}), 0},
      {"one number", JsValue(JsArray{7}), 7},
      {"one text", JsValue(JsArray{" 3 "}), 3},
      {"one null", JsValue(JsArray{nullptr}), 0},
      {"one undefined", JsValue(JsArray{kUndefined}), 0},
      {"undefined value", JsValue(kUndefined), nan},
      {"nested one", JsValue(JsArray{JsArray{"4"}}), 4},
      {"nested two", JsValue(JsArray{JsArray{1, 2}}), nan},
      {"two elements", JsValue(JsArray{1, 2}), nan},
      {"one object", JsValue(JsArray{JsObject{}}), nan},
      {"object", JsValue(JsObject{}), nan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double got = js_to_number(c.value);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(got)) << got;
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
}

}  // namespace
}  // namespace base::js
