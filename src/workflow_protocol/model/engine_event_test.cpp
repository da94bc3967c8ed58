#include "workflow_protocol/model/engine_event.hpp"

#include <functional>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/workflow_reads.hpp"

namespace workflow_protocol::model {
namespace {

using testing_workflow::expect_reads;
using testing_workflow::expect_refused;
using Payload = EngineControlPayload;
using PVE = ProtocolValidationError;

// `message` placed just past the first `after` in a one-line `input` (past its end for "").
std::string at(std::string_view input, std::string_view message, std::string_view after = "") {
  const std::size_t column = after.empty() ? input.size() : input.find(after) + after.size();
  return std::string(message) + " at line 1 column " + std::to_string(column);
}

EngineControlExtension extension(Payload control, std::int64_t source, std::int64_t target) {
  return EngineControlExtension{
      "br.workflow.state-manager.control", "1.0.0", "req-1", "sha256:def",
      "br.workflow.wave1.engine-state.v3", source,  target,  std::move(control)};
}

EngineEvent carrier(EngineControlExtension envelope, std::int64_t generation) {
  return EngineEvent{"evt",
                     EngineEventKind::Extension,
                     generation,
                     1000,
                     "sha256:i",
                     OpaqueDocument{"application/json", {'{', '}'}},
                     OptionalField<EngineControlExtension>::present(std::move(envelope))};
}

Payload rerun(std::string node) {
  return Payload{Payload::RerunNode{std::move(node)}};
}

Payload breakpoints(std::vector<BreakpointBinding> list) {
  return Payload{Payload::SetBreakpoints{std::move(list)}};
}

Payload restore(std::string id) {
  return Payload{Payload::RestoreCheckpoint{std::move(id), OpaqueDocument{"x", {1}}, "sha256:s",
                                            OpaqueDocument{}, "sha256:p"}};
}

TEST(EngineEventWire, ChecksRunInOrderAndStopAtTheFirst) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::string_view name;
    EngineEvent event;
    std::optional<PVE> refusal;
  };
  auto with = [](EngineEvent e, const std::function<void(EngineControlExtension&)>& change) {
    change(e.extension.value());
    return e;
  };
  const EngineEvent rerun5 = carrier(extension(rerun("n"), 5, 6), 5);
  EngineEvent signal_null = rerun5;
  signal_null.kind = EngineEventKind::Signal;
  signal_null.extension = OptionalField<EngineControlExtension>::null();
  EngineEvent signal_absent = signal_null;
  signal_absent.extension = {};
  EngineEvent extension_null = rerun5;
  extension_null.extension = OptionalField<EngineControlExtension>::null();
  EngineEvent extension_absent = rerun5;
  extension_absent.extension = {};
  EngineEvent signal_present = rerun5;
  signal_present.kind = EngineEventKind::Signal;

  const Case cases[] = {
      {"rerun with next target", rerun5, std::nullopt},
      {"signal without the key", signal_absent, std::nullopt},
      {"signal with null", signal_null, PVE::StandardEventWithEnvelope},
      {"signal with an envelope", signal_present, PVE::StandardEventWithEnvelope},
      {"extension null", extension_null, PVE::ExtensionCarrierWithoutEnvelope},
      {"extension absent", extension_absent, PVE::ExtensionCarrierWithoutEnvelope},
      {"namespace in capitals",
       with(rerun5, [](auto& x) { x.namespace_ = "BR.workflow.state-manager.control"; }),
       PVE::UnsupportedExtensionNamespace},
      {"namespace with a trailing blank, schema also wrong",
       with(rerun5,
            [](auto& x) {
              x.namespace_ += " ";
              x.schema_version = "1.0";
            }),
       PVE::UnsupportedExtensionNamespace},
      {"schema 1.0", with(rerun5, [](auto& x) { x.schema_version = "1.0"; }),
       PVE::UnsupportedExtensionSchemaVersion},
      {"empty request id", with(rerun5, [](auto& x) { x.request_id.clear(); }),
       PVE::EmptyProtocolIdentity},
      {"blank state schema counts as content",
       with(rerun5, [](auto& x) { x.state_schema_version = " "; }), std::nullopt},
      {"empty definition digest", with(rerun5, [](auto& x) { x.definition_digest.clear(); }),
       PVE::EmptyProtocolIdentity},
      {"negative source generation", carrier(extension(rerun("n"), -1, 0), -1),
       PVE::EmptyProtocolIdentity},
      {"generation 5 carrying source 4", carrier(extension(rerun("n"), 4, 9), 5),
       PVE::ExtensionGenerationMismatch},
      {"set_breakpoints with next target", carrier(extension(breakpoints({}), 5, 6), 5),
       PVE::ControlTargetNotSourceGeneration},
      {"set_breakpoints with equal target", carrier(extension(breakpoints({}), 5, 5), 5),
       std::nullopt},
      {"continue with next target",
       carrier(extension(Payload{Payload::ContinueBreakpoint{"b", "n", "a"}}, 5, 6), 5),
       PVE::ControlTargetNotSourceGeneration},
      {"rerun with equal target", carrier(extension(rerun("n"), 5, 5), 5),
       PVE::ControlTargetNotNextGeneration},
      {"rerun at the largest generation", carrier(extension(rerun("n"), kMax, kMax), kMax),
       PVE::ControlTargetNotNextGeneration},
      {"execute_from at the largest generation",
       carrier(extension(Payload{Payload::ExecuteFrom{"n", {}}}, kMax, kMax), kMax),
       PVE::ControlTargetNotNextGeneration},
      {"restore at the largest generation",
       carrier(extension(restore("c"), kMax, std::numeric_limits<std::int64_t>::min()), kMax),
       PVE::ControlTargetNotNextGeneration},
      {"set_breakpoints at the largest generation",
       carrier(extension(breakpoints({{"b", "n"}}), kMax, kMax), kMax), std::nullopt},
      {"same node twice", carrier(extension(breakpoints({{"b1", "n"}, {"b2", "n"}}), 1, 1), 1),
       PVE::DuplicateBreakpointBinding},
      {"same breakpoint twice",
       carrier(extension(breakpoints({{"b", "n1"}, {"b", "n2"}}), 1, 1), 1),
       PVE::DuplicateBreakpointBinding},
      {"empty breakpoint id", carrier(extension(breakpoints({{"", "n"}}), 1, 1), 1),
       PVE::DuplicateBreakpointBinding},
      {"breakpoint id equal to another node id",
       carrier(extension(breakpoints({{"a", "b"}, {"b", "a"}}), 1, 1), 1), std::nullopt},
      {"continue with empty activation",
       carrier(extension(Payload{Payload::ContinueBreakpoint{"b", "n", ""}}, 1, 1), 1),
       PVE::EmptyProtocolIdentity},
      {"rerun with empty node", carrier(extension(rerun(""), 1, 2), 1), PVE::EmptyProtocolIdentity},
      {"execute_from with empty node",
       carrier(extension(Payload{Payload::ExecuteFrom{"", {}}}, 1, 2), 1),
       PVE::EmptyProtocolIdentity},
      {"restore with empty checkpoint id", carrier(extension(restore(""), 1, 2), 1),
       PVE::EmptyProtocolIdentity},
      {"restore with empty documents", carrier(extension(restore("c"), 1, 2), 1), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = c.event.validate_wire();
    if (!c.refusal) {
      EXPECT_TRUE(r.has_value()) << display(r.error());
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), *c.refusal) << display(r.error());
    }
  }
}

TEST(EngineEvent, KeepsNullApartFromAbsentAndDropsUnknownKeys) {
  const std::string head = R"({"eventId":"e","kind":"signal","generation":-3,"evaluationTimeMs":7,)"
                           R"("intentDigest":"d","payload":{"mediaType":"m","content":[0,255]})";
  EngineEvent absent{"e", EngineEventKind::Signal, -3, 7, "d", OpaqueDocument{"m", {0, 255}}, {}};
  EngineEvent null = absent;
  null.extension = OptionalField<EngineControlExtension>::null();

  expect_reads(head + "}", absent);
  expect_reads(head + R"(,"extension":null})", null);
  expect_reads(head + R"(,"unknown":{"kind":1}})", absent);
  EXPECT_EQ(codec::write_text(absent), head + "}");
  EXPECT_EQ(codec::write_text(null), head + R"(,"extension":null})");
  expect_reads(R"(["e",{"signal":null},-3,7,"d",["m",[0,255]]])", absent);
  expect_reads(R"(["e","signal",-3,7,"d",["m",[0,255]],null])", null);

  const EngineEvent full = carrier(extension(restore("c"), 4, 5), 4);
  expect_reads(codec::write_text(full), full);
  nlohmann::json tree;
  codec::write_to_tree(full, tree);
  EXPECT_EQ(codec::read_tree<EngineEvent>(tree), full);
}

TEST(EngineEvent, Refusals) {
  const std::string five = R"(["e","start",0,0,"d"])";
  const std::string start_upper = R"({"kind":"Start"})";
  const std::string unknown_kind =
      "unknown variant `Start`, expected one of `start`, `signal`, `effect_succeeded`, "
      "`effect_failed`, `timer_fired`, `wait_resumed`, `review_resolved`, "
      "`child_run_completed`, `child_run_failed`, `subscription_message_received`, "
      "`subscription_closed`, `subscription_failed`, `loop_branch_spawn_requested`, "
      "`loop_branch_exit_requested`, `return_requested`, `cancel_requested`, "
      "`effect_retry_authorized`, `effect_uncertainty_resolved`, `extension`";
  expect_refused<EngineEvent>(
      five, at(five, "invalid length 5, expected struct EngineEvent with 7 elements"),
      "invalid length 5, expected struct EngineEvent with 7 elements");
  expect_refused<EngineEvent>(start_upper, at(start_upper, unknown_kind, R"("Start")"),
                              unknown_kind);
  const std::string no_payload =
      R"({"eventId":"e","kind":"start","generation":0,"evaluationTimeMs":0,"intentDigest":"d"})";
  expect_refused<EngineEvent>(no_payload, at(no_payload, "missing field `payload`"),
                              "missing field `payload`");
}

std::string extension_text(std::string_view source,
                           std::string_view target,
                           std::string_view control,
                           std::string_view extra = "") {
  return std::string(R"({"namespace":"n","schemaVersion":"1.0.0","requestId":"r",)") +
         R"("definitionDigest":"d","stateSchemaVersion":"s","sourceGeneration":)" +
         std::string(source) + R"(,"targetGeneration":)" + std::string(target) + R"(,"control":)" +
         std::string(control) + std::string(extra) + "}";
}

TEST(EngineControlExtension, ReadsEveryKeyAndRefusesOthers) {
  const std::string rerun_control = R"({"operation":"rerun_node","payload":{"node_id":"x"}})";
  EngineControlExtension expected{"n", "1.0.0", "r", "d", "s", -1, 0, rerun("x")};
  expect_reads(extension_text("-1", "0", rerun_control), expected);
  expect_reads(R"(["n","1.0.0","r","d","s",-1,0,)" + rerun_control + "]", expected);

  const std::string keys =
      "expected one of `namespace`, `schemaVersion`, `requestId`, `definitionDigest`, "
      "`stateSchemaVersion`, `sourceGeneration`, `targetGeneration`, `control`";
  struct Case {
    std::string_view name;
    std::string input;
    std::string message;
    std::string_view placed_after;
    std::optional<std::string> text_message = std::nullopt;
  };
  const Case cases[] = {
      {"ninth key", extension_text("1", "2", rerun_control, R"(,"extra" :[)"),
       "unknown field `extra`, " + keys, R"("extra" )"},
      {"source 2^63", extension_text("9223372036854775808", "0", rerun_control),
       "invalid value: integer `9223372036854775808`, expected i64", "9223372036854775808"},
      {"target 1.0", extension_text("1", "1.0", rerun_control),
       "invalid type: floating point `1.0`, expected i64", "\"targetGeneration\":1.0"},
      {"seven elements", R"(["n","1.0.0","r","d","s",1,2])",
       "invalid length 7, expected struct EngineControlExtension with 8 elements", ""},
      {"control null", extension_text("1", "2", "null"),
       "invalid type: null, expected adjacently tagged enum EngineControlPayload", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.name == "ninth key") {
      // Refused at the key, before its (here broken) value; a tree cannot hold broken JSON.
      const auto r = codec::read_text<EngineControlExtension>(c.input);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text(), at(c.input, c.message, c.placed_after));
      continue;
    }
    expect_refused<EngineControlExtension>(c.input, at(c.input, c.message, c.placed_after),
                                           c.message);
  }
}

TEST(EngineControlPayload, ReadsEitherKeyOrderAndKeepsVariablesState) {
  const std::string restore_payload =
      R"({"checkpoint_id":"c","checkpoint_engine_state":{"mediaType":"x","content":[1]},)"
      R"("checkpoint_engine_state_digest":"sha256:s",)"
      R"("committed_graph_patches":{"mediaType":"","content":[]},)"
      R"("committed_graph_patches_digest":"sha256:p"})";
  expect_reads(R"({"operation":"restore_checkpoint","payload":)" + restore_payload + "}",
               restore("c"));
  expect_reads(R"({"payload":)" + restore_payload + R"(,"operation":"restore_checkpoint"})",
               restore("c"));
  expect_reads(R"(["restore_checkpoint",)" + restore_payload + "]", restore("c"));
  EXPECT_EQ(codec::write_text(restore("c")),
            R"({"operation":"restore_checkpoint","payload":)" + restore_payload + "}");

  const Payload absent{Payload::ExecuteFrom{"n", {}}};
  const Payload null{Payload::ExecuteFrom{"n", OptionalField<OpaqueDocument>::null()}};
  EXPECT_EQ(codec::write_text(absent), R"({"operation":"execute_from","payload":{"node_id":"n"}})");
  EXPECT_EQ(codec::write_text(null),
            R"({"operation":"execute_from","payload":{"node_id":"n","variables":null}})");
  expect_reads(codec::write_text(absent), absent);
  expect_reads(codec::write_text(null), null);
  expect_reads(R"({"payload":{"breakpoints":[{"breakpointId":"b","nodeId":"n"}]},)"
               R"("operation":"set_breakpoints"})",
               breakpoints({{"b", "n"}}));
}

TEST(EngineControlPayload, Refusals) {
  const std::string restore_keys =
      "expected one of `checkpoint_id`, `checkpoint_engine_state`, "
      "`checkpoint_engine_state_digest`, `committed_graph_patches`, "
      "`committed_graph_patches_digest`";
  const std::string operations =
      "expected one of `set_breakpoints`, `continue_breakpoint`, `rerun_node`, `execute_from`, "
      "`restore_checkpoint`";
  struct Case {
    std::string_view name;
    std::string input;
    std::string message;
    std::string_view placed_after;
    std::optional<std::string> tree_message = std::nullopt;
  };
  const Case cases[] = {
      {"third key", R"({"operation":"rerun_node","other" :1,"payload":{"node_id":"n"}})",
       R"(invalid value: string "other", expected "operation" or "payload")", R"("other" )"},
      {"unknown operation", R"({"operation":"rerun","payload":{}})",
       "unknown variant `rerun`, " + operations, R"("rerun")"},
      {"no payload", R"({"operation":"rerun_node"})", "missing field `payload`", ""},
      {"no operation", R"({"payload":{"node_id":"n"}} )", "missing field `operation`", "}}"},
      {"operation twice",
       R"({"operation":"rerun_node","payload":{"node_id":"n"},"operation" :"rerun_node"})",
       "duplicate field `operation`", R"("operation" )", ""},
      {"short array", R"(["rerun_node"])",
       "invalid length 1, expected adjacently tagged enum EngineControlPayload", ""},
      {"rerun payload as an array", R"({"operation":"rerun_node","payload":["n"]})",
       "invalid type: sequence, expected struct variant EngineControlPayload::RerunNode",
       R"("payload":)"},
      {"buffered restore with another key",
       R"({"payload":{"checkpoint_id":"c","x":1},"operation":"restore_checkpoint" })",
       "unknown field `x`, " + restore_keys, R"("restore_checkpoint" })"},
      {"buffered restore without its last digest",
       R"({"payload":{"checkpoint_id":"c","checkpoint_engine_state":{"mediaType":"x","content":[]},)"
       R"("checkpoint_engine_state_digest":"s","committed_graph_patches":)"
       R"({"mediaType":"x","content":[]}},"operation":"restore_checkpoint"  ,"z":1})",
       "missing field `committed_graph_patches_digest`", R"("restore_checkpoint"  )",
       "missing field `committed_graph_patches_digest`"},
      {"buffered continue as an array",
       R"({"payload":["b","n","a"],"operation":"continue_breakpoint"})",
       "invalid type: sequence, expected struct variant EngineControlPayload::ContinueBreakpoint",
       ""},
      {"buffered continue with node_id twice",
       R"({"payload":{"node_id":"a","node_id":"a"},"operation":"continue_breakpoint"})",
       "duplicate field `node_id`", "", "missing field `breakpoint_id`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.name == "buffered restore without its last digest") {
      // The payload fails as soon as the operation is known, before the key after it.
      const auto r = codec::read_text<Payload>(c.input);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text(), at(c.input, c.message, c.placed_after));
      continue;
    }
    expect_refused<Payload>(c.input, at(c.input, c.message, c.placed_after), c.message,
                            c.tree_message);
  }
}

TEST(EngineEventKind, NamesAndEventTypes) {
  EXPECT_EQ(event_type(EngineEventKind::SubscriptionMessageReceived),
            "SUBSCRIPTION_MESSAGE_RECEIVED");
  EXPECT_EQ(debug_name(EngineEventKind::EffectUncertaintyResolved), "EffectUncertaintyResolved");
  EXPECT_EQ(codec::write_text(EngineEventKind::LoopBranchExitRequested),
            R"("loop_branch_exit_requested")");
  EXPECT_EQ(display(ProtocolValidationError::ControlTargetNotNextGeneration),
            "control operation requires targetGeneration equal to sourceGeneration + 1");
}

}  // namespace
}  // namespace workflow_protocol::model
