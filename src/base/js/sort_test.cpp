#include "base/js/sort.hpp"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/js/json.hpp"
#include "testing/node_oracle.hpp"

namespace base::js {
namespace {

// Calls {"id": i, "seq": key} for each key; an undefined key leaves "seq" out.
JsArray calls_with(const JsArray& keys) {
  JsArray calls;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    JsObject call;
    call.set("id", i);
    if (!keys[i].is<JsUndefined>()) {
      call.set("seq", keys[i]);
    }
    calls.push_back(call);
  }
  return calls;
}

std::vector<int> ids_of(const JsArray& calls) {
  std::vector<int> ids;
  for (const JsValue& call : calls) {
    ids.push_back(static_cast<int>(*call.prop("id")->get_if<double>()));
  }
  return ids;
}

TEST(V8Sort, OrdersBySeqAsTheEngine) {
  struct Case {
    std::string_view name;
    JsArray keys;
    std::vector<int> ids;
  };
  const Case cases[] = {
      {"insertion", {3, 1, 2}, {1, 2, 0}},
      {"descending run reversed", {3, 2, 1}, {2, 1, 0}},
      {"missing key equals both neighbours", {2, kUndefined, 1}, {0, 1, 2}},
      {"text key read as a number", {"5", 4}, {1, 0}},
      {"fraction counts as equal", {1.5, 1}, {0, 1}},
      {"equal keys keep their order", {2, 1, 2, 1}, {1, 3, 0, 2}},
      {"one-element array key", {JsArray{9}, JsArray{"2"}}, {1, 0}},
      {"beyond safe integers counts as equal", {9007199254740992.0, 1}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JsArray calls = calls_with(c.keys);
    EXPECT_TRUE(v8_sort(calls, "seq", false));
    EXPECT_EQ(ids_of(calls), c.ids);
  }
}

TEST(V8Sort, LongArraysNeedSafeKeys) {
  JsArray keys;
  for (int i = 0; i < 64; ++i) {
    keys.emplace_back(static_cast<double>((i * 37) % 64 / 2));  // repeats, so stability shows
  }
  JsArray calls = calls_with(keys);
  ASSERT_TRUE(v8_sort(calls, "seq", true));
  for (std::size_t i = 1; i < calls.size(); ++i) {
    const double prev = member_sort_key(calls[i - 1], "seq");
    const double here = member_sort_key(calls[i], "seq");
    ASSERT_LE(prev, here);
    if (prev == here) {
      EXPECT_LT(*calls[i - 1].prop("id")->get_if<double>(), *calls[i].prop("id")->get_if<double>());
    }
  }
  keys[10] = kUndefined;
  JsArray unsorted = calls_with(keys);
  const JsArray before = unsorted;
  EXPECT_FALSE(v8_sort(unsorted, "seq", false));
  EXPECT_EQ(unsorted, before);
}

// Random short arrays with good, missing and malformed keys, against Node's own sort with the
// same comparison.
TEST(V8Sort, MatchesNode) {
  if (!orrery_testing::node_available()) {
    GTEST_SKIP() << "node is not installed";
  }
  std::mt19937 gen(20261218);
  const JsArray odd_keys = {kUndefined, nullptr, "7",  " 3 ",      "x",
                            1.5,        -0.0,    true, JsArray{4}, 9007199254740993.0,
                            JsObject{}};
  JsArray batches;
  std::vector<JsArray> inputs;
  for (int round = 0; round < 400; ++round) {
    const int n = std::uniform_int_distribution<int>(2, 63)(gen);
    const int range = std::uniform_int_distribution<int>(2, 40)(gen);
    JsArray keys;
    for (int i = 0; i < n; ++i) {
      if (std::uniform_int_distribution<int>(0, 9)(gen) == 0) {
        keys.push_back(
            odd_keys[std::uniform_int_distribution<std::size_t>(0, odd_keys.size() - 1)(gen)]);
      } else {
        keys.emplace_back(
            static_cast<double>(std::uniform_int_distribution<int>(-range, range)(gen)));
      }
    }
    inputs.push_back(calls_with(keys));
    batches.push_back(inputs.back());
  }
  const auto output = orrery_testing::run_node_stdout(R"(
const batches = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
const cmp = (a, b) => {
  const x = Number(a.seq), y = Number(b.seq);
  if (!Number.isSafeInteger(x) || !Number.isSafeInteger(y)) return 0;
  return x < y ? -1 : x > y ? 1 : 0;
};
process.stdout.write(JSON.stringify(batches.map(calls => calls.sort(cmp).map(c => c.id))));
)",
                                                      stringify(JsValue(batches)));
  ASSERT_TRUE(output.has_value());
  const nlohmann::json expected = nlohmann::json::parse(*output);
  ASSERT_EQ(expected.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(stringify(JsValue(inputs[i])));
    JsArray calls = inputs[i];
    ASSERT_TRUE(v8_sort(calls, "seq", false));
    EXPECT_EQ(ids_of(calls), expected[i].get<std::vector<int>>());
  }
}

}  // namespace
}  // namespace base::js
