// Seeded mutation loops over the readers of the definition, binding, event, disposition and
// engine state records: no crash or hang, a clean failure or a record that reads back equal.

#include <gtest/gtest.h>

#include "testing/workflow_reads.hpp"
#include "workflow_protocol/model/binding.hpp"
#include "workflow_protocol/model/definition.hpp"
#include "workflow_protocol/model/disposition.hpp"
#include "workflow_protocol/model/engine_event.hpp"
#include "workflow_protocol/model/engine_state.hpp"

namespace workflow_protocol::model {
namespace {

using testing_workflow::expect_mutations_read_cleanly;
using Payload = EngineControlPayload;

WorkflowDefinition definition() {
  return WorkflowDefinition{definition_id_for("sha256:0"),
                            "v",
                            "4.2",
                            "e\u00e9",
                            "general",
                            "sha256:0",
                            "r",
                            "f",
                            NormalizationProvenance{"4.2", "canonical-4.2", "n", "c", "a", "d"},
                            OpaqueDocument{"application/json", {'{', '}', 0, 255}}};
}

EngineControlExtension envelope(Payload control) {
  return EngineControlExtension{"br.workflow.state-manager.control",
                                "1.0.0",
                                "r",
                                "d",
                                "s",
                                -4,
                                9223372036854775807,
                                std::move(control)};
}

TEST(RecordMutations, Definitions) {
  const std::string text = codec::write_text(definition());
  expect_mutations_read_cleanly<WorkflowDefinition>(
      {text, R"(["i","v","s","e","p","c","r","f",["a","b","c","d","e","f"],["m",[1]]])"}, 49104);
  expect_mutations_read_cleanly<EngineBinding>(
      {codec::write_text(EngineBinding{"a", "b", "c", "d", "e"}), R"(["a","b","c","d","e"])"},
      49105);
}

TEST(RecordMutations, Bindings) {
  // Alone, a binding's variant failures carry no position: an enclosing record places them.
  expect_mutations_read_cleanly<SubprocessDefinitionBinding>(
      {codec::write_text(SubprocessDefinitionBinding{
           SubprocessDefinitionBinding::Inline{definition(), "sha256:0"}}),
       R"({"workflowReference":"w","bindingKind":"reference","definitionDigest":"d"})",
       R"(["reference","w","d"])"},
      50207, 100000, false);
  expect_mutations_read_cleanly<BreakpointBinding>({R"({"breakpointId":"b","nodeId":"n"})"}, 49106);
}

TEST(RecordMutations, EventsAndControls) {
  const EngineEvent event{"e",
                          EngineEventKind::Extension,
                          -4,
                          0,
                          "d",
                          OpaqueDocument{"m", {1}},
                          OptionalField<EngineControlExtension>::present(envelope(
                              Payload{Payload::SetBreakpoints{{{"b", "n"}, {"c", "o"}}}}))};
  const std::string restore_first =
      R"({"payload":{"checkpoint_id":"c","checkpoint_engine_state":{"mediaType":"x","content":[]},)"
      R"("checkpoint_engine_state_digest":"s","committed_graph_patches":["x",[1]],)"
      R"("committed_graph_patches_digest":"p"},"operation":"restore_checkpoint"})";
  expect_mutations_read_cleanly<EngineEvent>(
      {codec::write_text(event), R"(["e","signal",1,2,"d",["m",[]],null])"}, 491061);
  expect_mutations_read_cleanly<EngineControlExtension>(
      {codec::write_text(envelope(Payload{Payload::ExecuteFrom{"n", {}}})),
       R"(["n","1.0.0","r","d","s",1,2,)" + restore_first + "]"},
      50206);
  expect_mutations_read_cleanly<Payload>(
      {restore_first, R"({"payload":{"node_id":"n","variables":null},"operation":"execute_from"})",
       R"(["continue_breakpoint",{"breakpoint_id":"b","node_id":"n","activation_id":"a"}])"},
      491062);
}

TEST(RecordMutations, DispositionsAndStates) {
  expect_mutations_read_cleanly<EventDisposition>(
      {R"({"eventId":"e","eventIntentDigest":"d","outcome":{"deferred":null},"reasonCode":"X"})",
       R"(["e","d","applied",null])"},
      49107);
  const EngineState state{"s",
                          "e",
                          "v",
                          "wf_1",
                          "d",
                          9,
                          EngineStatus::Running,
                          {EffectId("eff_1")},
                          {StateRequestId("srq_1")},
                          OpaqueDocument{"m", {7}}};
  expect_mutations_read_cleanly<EngineState>({codec::write_text(state)}, 49108);
}

}  // namespace
}  // namespace workflow_protocol::model
