#include "workflow_protocol/model/timer_subscription.hpp"

#include <gtest/gtest.h>

#include "testing/workflow_reads.hpp"

namespace workflow_protocol::model {
namespace {

using codec::read_text;
using testing_workflow::read_all;

constexpr std::string_view kDoc = R"({"mediaType":"m","content":[1,2]})";

std::string timer_text() {
  return std::string(R"({"stateRequestId":"srq","activationId":"act","generation":3,)") +
         R"("durationMs":-1,"timeoutRoute":"late","completionContract":)" + std::string(kDoc) +
         R"(,"cancellationPolicy":{"mediaType":"c","content":[]},"intentDigest":"d"})";
}

TEST(TimerStateRequest, ReadsObjectInAnyOrderAndArrayForm) {
  const auto r = read_text<TimerStateRequest>(timer_text());
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->duration_ms, -1);
  EXPECT_EQ(r->completion_contract.content, (std::vector<std::uint8_t>{1, 2}));
  // Write then read gives an equal record, in all three modes.
  const std::string written = codec::write_text(*r);
  const auto again = read_all<TimerStateRequest>(written);
  EXPECT_EQ(again.text, *r);
  EXPECT_EQ(again.buffered, *r);
  EXPECT_EQ(again.tree, *r);
  // Shuffled keys with an extra key read the same.
  const auto shuffled = read_all<TimerStateRequest>(
      std::string(R"({"intentDigest":"d","x":[[{"deep":1}]],"durationMs":-1,"generation":3,)") +
      R"("timeoutRoute":"late","cancellationPolicy":{"mediaType":"c","content":[]},)" +
      R"("activationId":"act","completionContract":)" + std::string(kDoc) +
      R"(,"stateRequestId":"srq","x":0})");
  EXPECT_EQ(shuffled.text, *r);
  EXPECT_EQ(shuffled.buffered, *r);
  EXPECT_EQ(shuffled.tree, *r);
  // The array form in declaration order.
  const std::string array = std::string(R"(["srq","act",3,-1,"late",)") + std::string(kDoc) +
                            R"(,["c",[]],"d"])";
  const auto from_array = read_all<TimerStateRequest>(array);
  EXPECT_EQ(from_array.text, *r);
  EXPECT_EQ(from_array.buffered, *r);
  EXPECT_EQ(from_array.tree, *r);
}

TEST(SubscriptionStateRequest, ArrayFormTakesCursorPolicySixthAndWaitIdentitySeventh) {
  const auto r = read_text<SubscriptionStateRequest>(
      R"(["s","a",0,"topic","f",["cur",[9]],"w",["done",[]],["cancel",[]],"d"])");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->cursor_policy.media_type, "cur");
  EXPECT_EQ(r->wait_identity, "w");
  EXPECT_EQ(r->cancellation_policy.media_type, "cancel");
}

// Refusals: exact text in each mode; text failures carry the position.
TEST(TimerStateRequest, RefusalsInAllModes) {
  const std::string doc(kDoc);
  struct Case {
    std::string_view name;
    std::string text;
    std::string from_text;  // message and position
    std::string from_buffered;
    std::string from_tree;
  };
  const Case cases[] = {
      {"empty object", "{}", "missing field `stateRequestId` at line 1 column 2",
       "missing field `stateRequestId`", "missing field `stateRequestId`"},
      {"first missing in declaration order",
       R"({"timeoutRoute":"r","stateRequestId":"s","activationId":"a","durationMs":1})",
       "missing field `generation` at line 1 column 75", "missing field `generation`",
       "missing field `generation`"},
      {"duplicate key before its value",
       R"({"stateRequestId":"s","stateRequestId" :"s"})",
       "duplicate field `stateRequestId` at line 1 column 39", "duplicate field `stateRequestId`",
       "missing field `activationId`"},
      {"duration as fraction", R"({"stateRequestId":"s","activationId":"a","generation":1,"durationMs":1.0})",
       "invalid type: floating point `1.0`, expected i64 at line 1 column 72",
       "invalid type: floating point `1.0`, expected i64",
       "invalid type: floating point `1.0`, expected i64"},
      {"duration as string", R"({"stateRequestId":"s","activationId":"a","generation":1,"durationMs":"5"})",
       "invalid type: string \"5\", expected i64 at line 1 column 72",
       "invalid type: string \"5\", expected i64", "invalid type: string \"5\", expected i64"},
      {"generation 2^63", R"({"stateRequestId":"s","activationId":"a","generation":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 73",
       "invalid value: integer `9223372036854775808`, expected i64",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"generation -0", R"({"stateRequestId":"s","activationId":"a","generation":-0})",
       "invalid type: floating point `-0.0`, expected i64 at line 1 column 56",
       "invalid type: floating point `-0.0`, expected i64", ""},
      {"completion contract as text",
       R"({"stateRequestId":"s","activationId":"a","generation":1,"durationMs":1,"timeoutRoute":"r","completionContract":"x"})",
       "invalid type: string \"x\", expected struct OpaqueDocument at line 1 column 114",
       "invalid type: string \"x\", expected struct OpaqueDocument",
       "invalid type: string \"x\", expected struct OpaqueDocument"},
      {"null completion contract",
       R"({"stateRequestId":"s","activationId":"a","generation":1,"durationMs":1,"timeoutRoute":"r","completionContract":null})",
       "invalid type: null, expected struct OpaqueDocument at line 1 column 115",
       "invalid type: null, expected struct OpaqueDocument",
       "invalid type: null, expected struct OpaqueDocument"},
      {"content byte 256", R"(["s","a",1,1,"r",["m",[256]]])",
       "invalid value: integer `256`, expected u8 at line 1 column 26",
       "invalid value: integer `256`, expected u8", "invalid value: integer `256`, expected u8"},
      {"seven elements", R"(["s","a",1,1,"r",)" + doc + "," + doc + "]",
       "invalid length 7, expected struct TimerStateRequest with 8 elements at line 1 column 85",
       "invalid length 7, expected struct TimerStateRequest with 8 elements",
       "invalid length 7, expected struct TimerStateRequest with 8 elements"},
      {"nine elements", R"(["s","a",1,1,"r",)" + doc + "," + doc + R"(,"d",0])",
       "trailing characters at line 1 column 90", "invalid length 9, expected 8 elements in sequence",
       "invalid length 9, expected fewer elements in array"},
      {"comma after the last element", R"(["s","a",1,1,"r",)" + doc + "," + doc + R"(,"d",])",
       "trailing comma at line 1 column 90", "", ""},
      {"null record", "null", "invalid type: null, expected struct TimerStateRequest at line 1 column 4",
       "invalid type: null, expected struct TimerStateRequest",
       "invalid type: null, expected struct TimerStateRequest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = read_all<TimerStateRequest>(c.text);
    ASSERT_FALSE(r.text.has_value());
    EXPECT_EQ(r.text.error().text(), c.from_text);
    if (!c.from_buffered.empty()) {
      ASSERT_FALSE(r.buffered.has_value());
      EXPECT_EQ(r.buffered.error().text(), c.from_buffered);
    }
    if (!c.from_tree.empty()) {
      ASSERT_FALSE(r.tree.has_value());
      EXPECT_EQ(r.tree.error().text(), c.from_tree);
    }
  }
}

TEST(SubscriptionStateRequest, MissingAndDuplicateKeys) {
  const auto missing = read_text<SubscriptionStateRequest>(
      R"({"stateRequestId":"s","activationId":"a","generation":1,"filterDigest":"f"})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "missing field `topicReference`");
  const auto twice = read_text<SubscriptionStateRequest>(
      R"({"cancellationPolicy":["a",[]],"cancellationPolicy":["a",[]]})");
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().text(), "duplicate field `cancellationPolicy` at line 1 column 51");
}

}  // namespace
}  // namespace workflow_protocol::model
