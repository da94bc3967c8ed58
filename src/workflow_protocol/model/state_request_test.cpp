#include "workflow_protocol/model/state_request.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/workflow_mutations.hpp"
#include "testing/workflow_reads.hpp"

namespace workflow_protocol::model {
namespace {

using codec::read_text;
using codec::write_text;
using testing_workflow::read_all;

constexpr std::string_view kTimer =
    R"({"stateRequestId":"srq","activationId":"a","generation":1,"durationMs":5,)"
    R"("timeoutRoute":"late","completionContract":{"mediaType":"c","content":[]},)"
    R"("cancellationPolicy":{"mediaType":"p","content":[]},)"
    R"("intentDigest":"d"})";

StateRequest timer() {
  return StateRequest{TimerStateRequest{"srq", "a", 1, 5, "late", {"c", {}}, {"p", {}}, "d"}};
}

std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) {
    out += p;
  }
  return out;
}

template <typename T>
void expect_same_everywhere(const testing_workflow::Reads<T>& r, const T& want) {
  ASSERT_TRUE(r.text.has_value()) << r.text.error().text();
  EXPECT_EQ(*r.text, want);
  ASSERT_TRUE(r.buffered.has_value()) << r.buffered.error().text();
  EXPECT_EQ(*r.buffered, want);
  ASSERT_TRUE(r.tree.has_value()) << r.tree.error().text();
  EXPECT_EQ(*r.tree, want);
}

TEST(StateRequest, WritesKindThenRequestAndReadsEveryOrder) {
  const std::string written = write_text(timer());
  EXPECT_EQ(written, cat({R"({"kind":"timer","request":)", kTimer, "}"}));
  const std::string inputs[] = {
      written,
      cat({R"({"request":)", kTimer, R"(,"kind":"timer"})"}),
      cat({R"({"note":[{"kind":1}],"request":)", kTimer, R"(,"note":0,"kind":"timer","note":{}})"}),
      cat({R"({"kind":"timer","note":null,"request":)", kTimer, R"(,"note":"x"})"}),
      cat({R"({"kind":{"timer":null},"request":)", kTimer, "}"}),
      cat({R"(["timer",)", kTimer, "]"}),
  };
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    expect_same_everywhere(read_all<StateRequest>(input), timer());
  }
}

TEST(StateRequest, EqualityNeedsTheSameKindAndEqualRecords) {
  WaitStateRequest wait;
  WaitStateRequest null_reason;
  null_reason.reason = OptionalField<std::string>::null();
  EXPECT_NE(StateRequest{wait}, StateRequest{null_reason});
  EXPECT_NE(StateRequest{wait}, StateRequest{TimerStateRequest{}});
  EXPECT_EQ(timer(), timer());
  EXPECT_EQ(timer().kind(), StateRequestKind::Timer);
  EXPECT_EQ(write_text(StateRequestKind::Subscription), R"("subscription")");
}

TEST(StateRequest, RefusalsInAllModes) {
  const std::string kinds = "one of `wait`, `timer`, `subscription`, `subprocess`";
  // A wait record is not a timer: the timer reader refuses it.
  const std::string_view wait_record =
      R"({"schemaVersion":"1.0.0","stateRequestId":"s","activationId":"a","generation":1})";
  struct Case {
    std::string_view name;
    std::string text;
    std::string from_text;  // message and position
    std::string from_buffered;
    std::string from_tree;  // empty: the tree cannot hold the input (repeated keys)
  };
  const Case cases[] = {
      {"kind without request", R"({"kind":"timer"})", "missing field `request` at line 1 column 16",
       "missing field `request`", "missing field `request`"},
      {"request without kind", cat({R"({"request":)", kTimer, "}"}),
       "missing field `kind` at line 1 column 230", "missing field `kind`", "missing field `kind`"},
      {"empty object", "{}", "missing field `kind` at line 1 column 2", "missing field `kind`",
       "missing field `kind`"},
      {"upper-case kind", R"({"kind":"TIMER"})",
       "unknown variant `TIMER`, expected " + kinds + " at line 1 column 15",
       "unknown variant `TIMER`, expected " + kinds, "unknown variant `TIMER`, expected " + kinds},
      {"capitalised kind after request", cat({R"({"request":)", kTimer, R"(,"kind":"Timer"})"}),
       "unknown variant `Timer`, expected " + kinds + " at line 1 column 244",
       "unknown variant `Timer`, expected " + kinds, "unknown variant `Timer`, expected " + kinds},
      {"kind as number", R"({"kind":5})", "expected value at line 1 column 9",
       "invalid type: integer `5`, expected string or map",
       "invalid type: integer `5`, expected string or map"},
      {"kind twice, same text", R"({"kind":"timer","kind" :"timer"})",
       "duplicate field `kind` at line 1 column 23", "duplicate field `kind`", ""},
      {"kind again after the record",
       cat({R"({"kind":"timer","request":)", kTimer, R"(,"kind":"timer"})"}),
       "duplicate field `kind` at line 1 column 251", "duplicate field `kind`", ""},
      {"request twice before kind", cat({R"({"request":)", kTimer, R"(,"request":1})"}),
       "duplicate field `request` at line 1 column 239", "duplicate field `request`", ""},
      {"request twice after kind",
       cat({R"({"kind":"timer","request":)", kTimer, R"(,"request":1})"}),
       "duplicate field `request` at line 1 column 254", "duplicate field `request`", ""},
      {"wait record under kind timer", cat({R"({"kind":"timer","request":)", wait_record, "}"}),
       "missing field `durationMs` at line 1 column 106", "missing field `durationMs`",
       "missing field `durationMs`"},
      {"wait record before kind timer",
       cat({R"({"request":)", wait_record, R"(, "kind":"timer" ,"x":1})"}),
       "missing field `durationMs` at line 1 column 108", "missing field `durationMs`",
       "missing field `durationMs`"},
      {"wait record before kind timer, kind last",
       cat({R"({"request":)", wait_record, R"(,"kind":"timer" })"}),
       "missing field `durationMs` at line 1 column 108", "missing field `durationMs`",
       "missing field `durationMs`"},
      {"record of the wrong type before kind", R"({"request":"x","kind":"wait"})",
       "invalid type: string \"x\", expected struct WaitStateRequest at line 1 column 29",
       "invalid type: string \"x\", expected struct WaitStateRequest",
       "invalid type: string \"x\", expected struct WaitStateRequest"},
      {"empty array", "[]",
       "invalid length 0, expected adjacently tagged enum StateRequest at line 1 column 2",
       "invalid length 0, expected adjacently tagged enum StateRequest",
       "invalid length 0, expected adjacently tagged enum StateRequest"},
      {"kind alone in array", R"(["timer"])",
       "invalid length 1, expected adjacently tagged enum StateRequest at line 1 column 9",
       "invalid length 1, expected adjacently tagged enum StateRequest",
       "invalid length 1, expected adjacently tagged enum StateRequest"},
      {"one-key object as array kind", cat({R"([{"timer":null},)", kTimer, "]"}),
       "invalid type: map, expected variant identifier at line 1 column 1",
       "invalid type: map, expected variant identifier",
       "invalid type: map, expected variant identifier"},
      {"unknown kind in array", cat({R"(["Timer",)", kTimer, "]"}),
       "unknown variant `Timer`, expected " + kinds + " at line 1 column 8",
       "unknown variant `Timer`, expected " + kinds, "unknown variant `Timer`, expected " + kinds},
      {"three elements", cat({R"(["timer",)", kTimer, ",0]"}),
       "trailing characters at line 1 column 229",
       "invalid length 3, expected 2 elements in sequence",
       "invalid length 3, expected fewer elements in array"},
      {"null", "null",
       "invalid type: null, expected adjacently tagged enum StateRequest at line 1 column 4",
       "invalid type: null, expected adjacently tagged enum StateRequest",
       "invalid type: null, expected adjacently tagged enum StateRequest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = read_all<StateRequest>(c.text);
    ASSERT_FALSE(r.text.has_value());
    EXPECT_EQ(r.text.error().text(), c.from_text);
    ASSERT_FALSE(r.buffered.has_value());
    EXPECT_EQ(r.buffered.error().text(), c.from_buffered);
    if (!c.from_tree.empty()) {
      ASSERT_FALSE(r.tree.has_value());
      EXPECT_EQ(r.tree.error().text(), c.from_tree);
    }
  }
}

// A held value takes the variant index as its kind; text and trees take names only.
TEST(StateRequest, ArrayKindIndexOnlyFromBufferedValues) {
  const std::string one = cat({"[1,", kTimer, "]"});
  const auto r = read_all<StateRequest>(one);
  ASSERT_FALSE(r.text.has_value());
  EXPECT_EQ(r.text.error().text(),
            "invalid type: integer `1`, expected variant identifier at line 1 column 2");
  EXPECT_EQ(r.buffered, timer());
  ASSERT_FALSE(r.tree.has_value());
  EXPECT_EQ(r.tree.error().text(), "invalid type: integer `1`, expected variant identifier");
  const auto four = read_all<StateRequest>(cat({"[4,", kTimer, "]"}));
  ASSERT_FALSE(four.buffered.has_value());
  EXPECT_EQ(four.buffered.error().text(),
            "invalid value: integer `4`, expected variant index 0 <= i < 4");
}

TEST(StateRequestMaterializationStatus, ReadsItsFiveValues) {
  const StateRequestMaterializationStatus all[] = {
      StateRequestMaterializationStatus::Pending, StateRequestMaterializationStatus::Materialized,
      StateRequestMaterializationStatus::Completed, StateRequestMaterializationStatus::Cancelled,
      StateRequestMaterializationStatus::Conflict};
  for (const auto status : all) {
    const std::string text = write_text(status);
    SCOPED_TRACE(text);
    expect_same_everywhere(read_all<StateRequestMaterializationStatus>(text), status);
  }
  EXPECT_EQ(write_text(StateRequestMaterializationStatus::Materialized), R"("materialized")");
  const auto refused = read_all<StateRequestMaterializationStatus>(R"("Pending")");
  const std::string message =
      "unknown variant `Pending`, expected one of `pending`, `materialized`, `completed`, "
      "`cancelled`, `conflict`";
  EXPECT_EQ(refused.text.error().text(), message + " at line 1 column 9");
  EXPECT_EQ(refused.buffered.error().text(), message);
  EXPECT_EQ(refused.tree.error().text(), message);
}

TEST(StateRequestView, TriStatesAndRequiredKeys) {
  StateRequestView view{timer(), StateRequestMaterializationStatus::Completed, {}, {}};
  const std::string absent = write_text(view);
  EXPECT_EQ(absent, cat({R"({"request":{"kind":"timer","request":)", kTimer,
                         R"(},"status":"completed"})"}));
  expect_same_everywhere(read_all<StateRequestView>(absent), view);
  view.completion_event_id = OptionalField<std::string>::null();
  view.provider_cursor = OptionalField<std::string>::present("cur");
  const std::string null = write_text(view);
  EXPECT_NE(null.find(R"("completionEventId":null,"providerCursor":"cur")"), std::string::npos);
  expect_same_everywhere(read_all<StateRequestView>(null), view);
  // A short array leaves the tri-states absent.
  const std::string pair = cat({R"([["timer",)", kTimer, R"(],"completed"])"});
  expect_same_everywhere(read_all<StateRequestView>(pair),
                         StateRequestView{timer(), StateRequestMaterializationStatus::Completed});

  struct Case {
    std::string_view name;
    std::string text;
    std::string from_text;
  };
  const Case cases[] = {
      {"status only", R"({"status":"pending"})", "missing field `request` at line 1 column 20"},
      {"request only", cat({R"({"request":["timer",)", kTimer, "]}"}),
       "missing field `status` at line 1 column 240"},
      {"one element", cat({R"([["timer",)", kTimer, "]]"}),
       "invalid length 1, expected struct StateRequestView with 4 elements at line 1 column 230"},
      {"repeated cursor", R"({"providerCursor":null,"providerCursor":null})",
       "duplicate field `providerCursor` at line 1 column 39"},
      {"status as index", R"({"status":0})", "expected value at line 1 column 11"},
      {"text", R"("view")",
       "invalid type: string \"view\", expected struct StateRequestView at line 1 column 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = read_text<StateRequestView>(c.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), c.from_text);
  }
}

TEST(StateRequestResolutionRequest, WritesItsThreeMembersAsATree) {
  EngineEvent event;
  event.event_id = "evt";
  event.intent_digest = "sha256:0";
  event.payload = {"p", {1}};
  nlohmann::json tree;
  codec::write_to_tree(StateRequestResolutionRequest{"req", "srq", event}, tree);
  nlohmann::json event_tree;
  codec::write_to_tree(event, event_tree);
  EXPECT_EQ(tree, (nlohmann::json{
                      {"requestId", "req"}, {"stateRequestId", "srq"}, {"event", event_tree}}));
  // Empty texts are still written.
  codec::write_to_tree(StateRequestResolutionRequest{"", "", event}, tree);
  EXPECT_EQ(tree.at("requestId"), "");
  EXPECT_EQ(tree.size(), 3U);
}

TEST(StateRequest, SeededMutationsNeverCrashAndFailCleanly) {
  const std::string seeds[] = {
      write_text(timer()),
      cat({R"({"request":)", kTimer, R"(,"x":[],"kind":"timer"})"}),
      cat({R"(["timer",)", kTimer, "]"}),
      R"({"kind":"wait","request":["1.0.0","s","n","a",1,"PAUSE","t",null,"d",null,null,-1,null,true,null,null,"r",null,["c",[1]],["p",[]],"d"]})",
  };
  testing_workflow::run_mutation_loop<StateRequest>(seeds, 49112, 100000);
  const std::string views[] = {
      write_text(StateRequestView{timer(), StateRequestMaterializationStatus::Conflict,
                                  OptionalField<std::string>::null(),
                                  OptionalField<std::string>::present("c")}),
  };
  testing_workflow::run_mutation_loop<StateRequestView>(views, 49113, 100000);
}

}  // namespace
}  // namespace workflow_protocol::model
