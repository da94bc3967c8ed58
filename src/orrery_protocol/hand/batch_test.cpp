#include "orrery_protocol/hand/batch.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orrery_protocol::hand::batch {
namespace {

using nlohmann::json;

json steps_of(std::size_t n, json step = {{"tool", "read_file"}}) {
  json steps = json::array();
  for (std::size_t i = 0; i < n; ++i) {
    steps.push_back(step);
  }
  return steps;
}

TEST(BatchParse, Refusals) {
  json third_bad = steps_of(3);
  third_bad[2] = json{{"tool", 5}};
  json seven_waits = steps_of(7, {{"tool", "read_file"}, {"waitMs", 10000}});
  json unknown_then_bad = steps_of(2);
  unknown_then_bad[0] = json{{"tool", "no_such_tool"}};
  unknown_then_bad[1] = 5;
  struct Case {
    std::string name;
    json args;
    std::string code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"not object", json::array(), "batch_invalid", "hand_batch arguments must be an object"},
      {"extra key",
       {{"steps", steps_of(1)}, {"a", 1}, {"z", 1}},
       "batch_invalid",
       "hand_batch does not accept a"},
      {"flag string",
       {{"steps", steps_of(1)}, {"continueOnError", "yes"}},
       "batch_invalid",
       "hand_batch continueOnError must be a boolean"},
      {"no steps", json::object(), "batch_invalid",
       "hand_batch steps must be an array of 1 to 50 steps"},
      {"empty steps",
       {{"steps", json::array()}},
       "batch_invalid",
       "hand_batch steps must hold 1 to 50 steps (got 0)"},
      {"51 steps",
       {{"steps", steps_of(51)}},
       "batch_invalid",
       "hand_batch steps must hold 1 to 50 steps (got 51)"},
      {"step not object", {{"steps", {1}}}, "batch_invalid", "hand_batch step 0 must be an object"},
      {"step key",
       {{"steps", {{{"tool", "read_file"}, {"x", 1}}}}},
       "batch_invalid",
       "hand_batch step 0 does not accept x"},
      {"third step no tool",
       {{"steps", third_bad}},
       "batch_invalid",
       "hand_batch step 2 needs a tool name"},
      {"nested",
       {{"steps", {{{"tool", "hand_batch"}}}}},
       "batch_nested",
       "hand_batch step 0 is itself a batch; batches do not nest"},
      {"unknown tool first",
       {{"steps", unknown_then_bad}},
       "tool_unknown",
       "hand_batch step 0: tool \"no_such_tool\" is not in the signed Derod/Dezi contract"},
      {"args array",
       {{"steps", {{{"tool", "read_file"}, {"args", json::array()}}}}},
       "batch_invalid",
       "hand_batch step 0 args must be an object"},
      {"wait too long",
       {{"steps", {{{"tool", "read_file"}, {"waitMs", 10001}}}}},
       "batch_invalid",
       "hand_batch step 0 waitMs must be an integer from 0 to 10000"},
      {"wait float",
       {{"steps", {{{"tool", "read_file"}, {"waitMs", 5.0}}}}},
       "batch_invalid",
       "hand_batch step 0 waitMs must be an integer from 0 to 10000"},
      {"wait negative",
       {{"steps", {{{"tool", "read_file"}, {"waitMs", -1}}}}},
       "batch_invalid",
       "hand_batch step 0 waitMs must be an integer from 0 to 10000"},
      {"waits sum",
       {{"steps", seven_waits}},
       "batch_invalid",
       "hand_batch waits add up to more than 60000 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = parse(c.args);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code_text(), c.code);
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(BatchParse, Accepts) {
  const auto fifty = parse({{"steps", steps_of(50)}, {"continueOnError", nullptr}});
  ASSERT_TRUE(fifty.has_value()) << fifty.error().message;
  EXPECT_EQ(fifty->steps.size(), 50U);
  EXPECT_FALSE(fifty->continue_on_error);
  EXPECT_EQ(fifty->steps[0].args->dump(), "{}");
  EXPECT_EQ(fifty->steps[0].wait_ms, 0U);
  const auto six = parse({{"steps", steps_of(6, {{"tool", "brbase_fetch"}, {"waitMs", 10000}})},
                          {"continueOnError", true}});
  ASSERT_TRUE(six.has_value()) << six.error().message;
  EXPECT_TRUE(six->continue_on_error);
  EXPECT_EQ(six->steps[5].wait_ms, 10000U);
  const auto with_args = parse({{"steps", {{{"tool", "read_file"}, {"args", {{"path", "a"}}}}}}});
  EXPECT_EQ(with_args->steps[0].args->dump(), R"({"path":"a"})");
}

TEST(StepsSchema, Shape) {
  const json s = steps_schema();
  EXPECT_EQ(s["maxItems"], 50);
  EXPECT_EQ(s["items"]["required"], json::array({"tool"}));
  EXPECT_FALSE(s["items"]["additionalProperties"].get<bool>());
  EXPECT_EQ(s["items"]["properties"]["waitMs"]["maximum"], 10000);
  EXPECT_TRUE(s.dump().starts_with(R"({"description":"Ordered steps run on the Dezi)"));
}

}  // namespace
}  // namespace orrery_protocol::hand::batch
