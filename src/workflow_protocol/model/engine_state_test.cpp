#include "workflow_protocol/model/engine_state.hpp"

#include <gtest/gtest.h>

#include "testing/workflow_reads.hpp"

namespace workflow_protocol::model {
namespace {

using testing_workflow::expect_reads;
using testing_workflow::expect_refused;

EngineState sample_state() {
  return EngineState{"br.workflow.wave1.engine-state.v3",
                     "br.workflow.expression.js41.v1",
                     "br.workflow.wave1.engine-event.v1",
                     "wf_1",
                     "sha256:d",
                     -1,
                     EngineStatus::Waiting,
                     {EffectId("eff_b"), EffectId("eff_a")},
                     {},
                     OpaqueDocument{"application/json", {'{', '}'}}};
}

const std::string kStateText =
    R"({"stateSchemaVersion":"br.workflow.wave1.engine-state.v3",)"
    R"("expressionSemanticsVersion":"br.workflow.expression.js41.v1",)"
    R"("eventSchemaVersion":"br.workflow.wave1.engine-event.v1","runId":"wf_1",)"
    R"("definitionDigest":"sha256:d","generation":-1,"engineStatus":"waiting",)"
    R"("pendingEffectIds":["eff_b","eff_a"],"pendingStateRequestIds":[],)"
    R"("document":{"mediaType":"application/json","content":[123,125]}})";

TEST(EngineState, WritesEveryKeyInOrderAndReadsBack) {
  EXPECT_EQ(codec::write_text(sample_state()), kStateText);
  expect_reads(kStateText, sample_state());
  std::string extra = kStateText;
  extra.insert(1, R"("later":{"engineStatus":0},)");
  std::string object_status = extra;
  object_status.replace(object_status.find(R"("waiting")"), 9, R"({"waiting":null})");
  expect_reads(object_status, sample_state());
}

TEST(EngineState, Refusals) {
  const std::string no_document = kStateText.substr(0, kStateText.find(R"(,"document")")) + "}";
  const std::string nine = R"(["s","e","v","r","d",0,"running",[],[]])";
  std::string capital = kStateText;
  capital.replace(capital.find(R"("waiting")"), 9, R"("Running")");
  const std::string statuses =
      "unknown variant `Running`, expected one of `not_started`, `running`, `waiting`, "
      "`completed`, `failed`, `cancelled`";
  expect_refused<EngineState>(
      no_document,
      "missing field `document` at line 1 column " + std::to_string(no_document.size()),
      "missing field `document`");
  expect_refused<EngineState>(
      nine, "invalid length 9, expected struct EngineState with 10 elements at line 1 column 39",
      "invalid length 9, expected struct EngineState with 10 elements");
  expect_refused<EngineState>(
      capital, statuses + " at line 1 column " + std::to_string(capital.find(R"("Running")") + 9),
      statuses);
  expect_refused<EngineState>(R"(true)",
                              "invalid type: boolean `true`, expected struct EngineState at line 1 "
                              "column 4",
                              "invalid type: boolean `true`, expected struct EngineState");
  EXPECT_EQ(debug_name(EngineStatus::NotStarted), "NotStarted");
  EXPECT_TRUE(is_terminal(EngineStatus::Cancelled));
  EXPECT_FALSE(is_terminal(EngineStatus::Waiting));
}

}  // namespace
}  // namespace workflow_protocol::model
