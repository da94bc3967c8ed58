#include "workflow_protocol/model/run.hpp"

#include <span>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/workflow_reads.hpp"

namespace workflow_protocol::model {
namespace {

using codec::read_text;
using codec::write_text;
using testing_workflow::expect_mutations_read_cleanly;
using testing_workflow::expect_reads;
using testing_workflow::expect_refused;

// All 52 names in declaration order, as the unknown-variant refusal lists them.
std::string all_kinds() {
  std::string out = "expected one of ";
  for (std::size_t i = 0; i < kDurableRunEventKindNames.size(); ++i) {
    out += (i == 0 ? "`" : ", `") + std::string(kDurableRunEventKindNames[i]) + "`";
  }
  return out;
}

TransitionFact fact() {
  return TransitionFact{"fact_1", "evt_1", "step_start", {}, {}, 3, {}};
}

DurableRunEvent event() {
  return DurableRunEvent{std::string(kDurableRunEventSchemaVersion),
                         DurableRunEventId("evt_sha256_0"),
                         "run_1",
                         42,
                         "2026-01-02T03:04:05.678Z",
                         DurableRunEventKind::StepDone,
                         OptionalField<std::string>::present("n1"),
                         {},
                         "tok",
                         OptionalField<OpaqueDocument>::present({"application/json", {'{', '}'}})};
}

Effect effect() {
  Effect e;
  e.effect_id = "eff";
  e.effect_attempt_id = "efa";
  e.attempt_number = 1;
  e.activation_id = "act";
  e.generation = 7;
  e.target = "t";
  e.operation = "op";
  e.input = {"m", {1, 255}};
  e.intent_digest = "sha256:i";
  return e;
}

WorkflowRunView view() {
  WorkflowRunView v;
  v.run_id = "r";
  v.definition_id = "d";
  v.definition_digest = "g";
  v.engine_binding = EngineBinding{"i", "v", "s", "x", "e"};
  v.engine_status = EngineStatus::Waiting;
  v.scheduling_status = SchedulingStatus::Paused;
  v.generation = 7;
  v.revision = 3;
  v.event_sequence = 42;
  v.pending_effects = {ManagedEffectView{effect(), ManagedEffectStatus::WaitingReceipt, {}}};
  v.pending_state_requests = {StateRequestView{
      StateRequest{TimerStateRequest{"srq", "a", 7, 5, "late", {"c", {}}, {"p", {}}, "d"}},
      StateRequestMaterializationStatus::Materialized,
      {},
      OptionalField<std::string>::null()}};
  return v;
}

// A view with empty lists and no output, in its object form; `tail` ends the object.
std::string small_view(std::string_view generation,
                       std::string_view pending_effects,
                       std::string_view tail = "}") {
  return R"({"runId":"r","definitionId":"d","definitionDigest":"g","engineBinding":)"
         R"({"implementation":"i","releaseVersion":"v","stateSchemaVersion":"s",)"
         R"("expressionSemanticsVersion":"x","eventSchemaVersion":"e"},)"
         R"("engineStatus":"running","schedulingStatus":"active",)"
         R"("generation":)" +
         std::string(generation) + R"(,"revision":3,"eventSequence":42,"pendingEffects":)" +
         std::string(pending_effects) + R"(,"pendingStateRequests":[])" + std::string(tail);
}

// One refused input: the failure from text (message and position) and, without position, from
// a buffered value and a tree.
struct RefusalCase {
  std::string_view name;
  std::string text;
  std::string from_text;
  std::string message;
};

template <typename T>
void expect_refusals(std::span<const RefusalCase> cases) {
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    expect_refused<T>(c.text, c.from_text, c.message);
  }
}

// `text` with the first `piece` cut out.
std::string without(std::string text, std::string_view piece) {
  return text.erase(text.find(piece), piece.size());
}

TEST(TransitionFact, TriStateFieldsStayDistinctInTextAndMemory) {
  TransitionFact null_node = fact();
  null_node.node_id = OptionalField<std::string>::null();
  TransitionFact full = fact();
  full.node_id = OptionalField<std::string>::present("n");
  full.activation_id = OptionalField<std::string>::present("a");
  full.payload = OptionalField<OpaqueDocument>::present({"m", {0, 255}});
  TransitionFact null_payload = fact();
  null_payload.payload = OptionalField<OpaqueDocument>::null();
  struct Case {
    std::string_view name;
    TransitionFact record;
    std::string_view text;
  };
  const Case cases[] = {
      {"all absent", fact(),
       R"({"factId":"fact_1","eventId":"evt_1","kind":"step_start","generation":3})"},
      {"null node", null_node,
       R"({"factId":"fact_1","eventId":"evt_1","kind":"step_start","nodeId":null,"generation":3})"},
      {"null payload", null_payload,
       R"({"factId":"fact_1","eventId":"evt_1","kind":"step_start","generation":3,"payload":null})"},
      {"all present", full,
       R"({"factId":"fact_1","eventId":"evt_1","kind":"step_start","nodeId":"n",)"
       R"("activationId":"a","generation":3,"payload":{"mediaType":"m","content":[0,255]}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(write_text(c.record), c.text);
    expect_reads(c.text, c.record);
  }
  EXPECT_NE(fact(), null_node);
  EXPECT_NE(fact(), null_payload);
  // Any text is a kind here; the reader enforces no list.
  TransitionFact odd = fact();
  odd.kind = " Step_Start ";
  expect_reads(R"({"kind":" Step_Start ","generation":3,"x":[[{}]],"eventId":"evt_1",)"
               R"("factId":"fact_1"})",
               odd);
}

TEST(TransitionFact, ArrayFormSettlesTriStateTailsAsAbsent) {
  expect_reads(R"(["fact_1","evt_1","step_start",null,"a",3])", [] {
    TransitionFact f = fact();
    f.node_id = OptionalField<std::string>::null();
    f.activation_id = OptionalField<std::string>::present("a");
    return f;
  }());
  // Positions 4 and 5 take absent, so the first missing required element is the sixth.
  expect_refused<TransitionFact>(
      R"(["fact_1","evt_1","step_start"])",
      "invalid length 5, expected struct TransitionFact with 7 elements at line 1 column 31",
      "invalid length 5, expected struct TransitionFact with 7 elements");
  // One element too many: from text the surplus is trailing input inside the array.
  expect_refused<TransitionFact>(R"(["f","e","k",null,null,1,null,0])",
                                 "trailing characters at line 1 column 31",
                                 "invalid length 8, expected 7 elements in sequence",
                                 "invalid length 8, expected fewer elements in array");
  expect_refused<TransitionFact>(R"("fact")",
                                 "invalid type: string \"fact\", expected struct TransitionFact "
                                 "at line 1 column 6",
                                 "invalid type: string \"fact\", expected struct TransitionFact");
  expect_refused<TransitionFact>(R"({"factId":"f","factId":"g"})",
                                 "duplicate field `factId` at line 1 column 22",
                                 "duplicate field `factId`", "missing field `eventId`");
}

TEST(DurableRunEventKind, EveryNameRoundTripsAndCaseMatters) {
  ASSERT_EQ(kDurableRunEventKindNames.size(), 52u);
  for (std::size_t i = 0; i < kDurableRunEventKindNames.size(); ++i) {
    const auto kind = static_cast<DurableRunEventKind>(i);
    SCOPED_TRACE(kDurableRunEventKindNames[i]);
    const std::string text = write_text(kind);
    EXPECT_EQ(text, "\"" + std::string(kDurableRunEventKindNames[i]) + "\"");
    EXPECT_EQ(read_text<DurableRunEventKind>(text), kind);
    EXPECT_EQ(read_text<DurableRunEventKind>("{" + text + ":null}"), kind);
  }
  expect_refused<DurableRunEventKind>(
      R"("STEP_START")", "unknown variant `STEP_START`, " + all_kinds() + " at line 1 column 12",
      "unknown variant `STEP_START`, " + all_kinds());
}

TEST(DurableRunEvent, ReadsAndWritesItsTenKeys) {
  const DurableRunEvent e = event();
  const std::string text =
      R"({"schemaVersion":"br.workflow.run-event.v4","eventId":"evt_sha256_0","runId":"run_1",)"
      R"("sequence":42,"occurredAt":"2026-01-02T03:04:05.678Z","kind":"step_done",)"
      R"("stepId":"n1","clientRunToken":"tok",)"
      R"("payload":{"mediaType":"application/json","content":[123,125]}})";
  EXPECT_EQ(write_text(e), text);
  expect_reads(text, e);

  nlohmann::json tree;
  codec::write_to_tree(e, tree);
  EXPECT_EQ(tree, nlohmann::json::parse(text));

  DurableRunEvent bare = e;
  bare.step_id = {};
  bare.payload = {};
  expect_reads(R"({"clientRunToken":"tok","kind":{"step_done":null},"occurredAt":)"
               R"("2026-01-02T03:04:05.678Z","sequence":42,"runId":"run_1","eventId":)"
               R"("evt_sha256_0","schemaVersion":"br.workflow.run-event.v4","extra":1})",
               bare);
  // Nine elements: `payload` absent.
  expect_reads(R"(["br.workflow.run-event.v4","evt_sha256_0","run_1",42,)"
               R"("2026-01-02T03:04:05.678Z","step_done",null,"a","tok"])",
               [&] {
                 DurableRunEvent n = bare;
                 n.step_id = OptionalField<std::string>::null();
                 n.activation_id = OptionalField<std::string>::present("a");
                 return n;
               }());
}

TEST(DurableRunEvent, Refusals) {
  const std::string head =
      R"({"schemaVersion":"v","eventId":"e","runId":"r","sequence":1,"occurredAt":"t",)";
  const RefusalCase cases[] = {
      {"no client run token", head + R"("kind":"step_start"})",
       "missing field `clientRunToken` at line 1 column 97", "missing field `clientRunToken`"},
      {"capitalised kind", head + R"("kind":"Step_Start","clientRunToken":"c"})",
       "unknown variant `Step_Start`, " + all_kinds() + " at line 1 column 96",
       "unknown variant `Step_Start`, " + all_kinds()},
      {"six elements", R"(["v","e","r",1,"t","step_start"])",
       "invalid length 8, expected struct DurableRunEvent with 10 elements at line 1 column 32",
       "invalid length 8, expected struct DurableRunEvent with 10 elements"},
      {"sequence beyond i64", head.substr(0, 58) + R"(9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 77",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"sequence as float", head.substr(0, 58) + "1.0}",
       "invalid type: floating point `1.0`, expected i64 at line 1 column 61",
       "invalid type: floating point `1.0`, expected i64"},
  };
  expect_refusals<DurableRunEvent>(cases);
  const auto trailing = read_text<DurableRunEvent>(write_text(event()) + " x");
  ASSERT_FALSE(trailing.has_value());
  EXPECT_EQ(trailing.error().message, "trailing characters");
}

TEST(FactKindProjection, TrimsLowersAndFoldsChildRunKinds) {
  using Outcome = FactKindProjection::Outcome;
  using K = DurableRunEventKind;
  struct Case {
    std::string_view fact_kind;
    FactKindProjection want;
  };
  const Case cases[] = {
      {"step_start", {Outcome::Event, K::StepStart}},
      {"  STEP_Start\t\n", {Outcome::Event, K::StepStart}},
      {"\u00A0receipt_conflict\u3000", {Outcome::Event, K::ReceiptConflict}},
      {"workflow_cancelled", {Outcome::Event, K::WorkflowCancelled}},
      {"child_run_event", {Outcome::Event, K::ChildRunEvent}},
      {"child_run_completed", {Outcome::Event, K::ChildRunEvent}},
      {" Child_Run_Failed", {Outcome::Event, K::ChildRunEvent}},
      {"step_cached", {Outcome::NoEvent}},
      {"ITERATION_EXHAUSTED ", {Outcome::NoEvent}},
      {"workflow_paused", {Outcome::NoEvent}},
      {"child_run_dispatch", {Outcome::NoEvent}},
      {"step start", {Outcome::Unknown}},
      {"step_startx", {Outcome::Unknown}},
      {"", {Outcome::Unknown}},
      // Only ASCII letters are lowered: a dotted capital I stays what it is.
      {"\xC4\xB0NODE_REACTIVATED", {Outcome::Unknown}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact_kind);
    EXPECT_EQ(project_fact_kind(c.fact_kind), c.want);
  }
  // Every stream kind projects from its own name.
  for (std::size_t i = 0; i < kDurableRunEventKindNames.size(); ++i) {
    EXPECT_EQ(project_fact_kind(kDurableRunEventKindNames[i]),
              (FactKindProjection{Outcome::Event, static_cast<K>(i)}));
  }
}

TEST(FactKindProjection, TerminalKindsMatchTerminalStatuses) {
  struct Case {
    EngineStatus status;
    std::optional<DurableRunEventKind> kind;
  };
  const Case cases[] = {
      {EngineStatus::NotStarted, std::nullopt},
      {EngineStatus::Running, std::nullopt},
      {EngineStatus::Waiting, std::nullopt},
      {EngineStatus::Completed, DurableRunEventKind::WorkflowDone},
      {EngineStatus::Failed, DurableRunEventKind::WorkflowFailed},
      {EngineStatus::Cancelled, DurableRunEventKind::WorkflowCancelled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(debug_name(c.status));
    EXPECT_EQ(terminal_event_kind(c.status), c.kind);
    if (c.kind) {
      EXPECT_EQ(terminal_status_of(*c.kind), c.status);
    }
  }
  EXPECT_EQ(terminal_status_of(DurableRunEventKind::WorkflowStart), std::nullopt);
  EXPECT_EQ(terminal_status_of(DurableRunEventKind::StepError), std::nullopt);
}

TEST(WorkflowRunView, WritesAndReadsWithNestedEffectsAndStateRequests) {
  const WorkflowRunView v = view();
  const std::string text = write_text(v);
  expect_reads(text, v);
  EXPECT_TRUE(text.starts_with(
      R"({"runId":"r","definitionId":"d","definitionDigest":"g","engineBinding":)"
      R"({"implementation":"i","releaseVersion":"v","stateSchemaVersion":"s",)"
      R"("expressionSemanticsVersion":"x","eventSchemaVersion":"e"},"engineStatus":"waiting",)"
      R"("schedulingStatus":"paused","generation":7,"revision":3,"eventSequence":42,)"
      R"("pendingEffects":[{"effect":{"effectId":"eff",)"))
      << text;
  EXPECT_TRUE(text.ends_with(R"(,"status":"materialized","providerCursor":null}]})")) << text;

  WorkflowRunView empty = view();
  empty.pending_effects.clear();
  empty.pending_state_requests.clear();
  empty.engine_status = EngineStatus::Running;
  empty.scheduling_status = SchedulingStatus::Active;
  expect_reads(small_view("7", "[]"), empty);
  // An undeclared key is skipped.
  expect_reads(small_view("7", "[]", R"(,"schemaVersion":"v9"})"), empty);

  WorkflowRunView null_output = empty;
  null_output.output = OptionalField<OpaqueDocument>::null();
  EXPECT_EQ(write_text(null_output), small_view("7", "[]", R"(,"output":null})"));
  expect_reads(small_view("7", "[]", R"(,"output":null})"), null_output);
  EXPECT_NE(null_output, empty);
}

TEST(WorkflowRunView, Refusals) {
  const RefusalCase cases[] = {
      {"null pending effects", small_view("7", "null"),
       "invalid type: null, expected a sequence at line 1 column 319",
       "invalid type: null, expected a sequence"},
      {"generation as string", small_view(R"("7")", "[]"),
       "invalid type: string \"7\", expected i64 at line 1 column 267",
       "invalid type: string \"7\", expected i64"},
      {"no pending state requests", without(small_view("7", "[]"), R"(,"pendingStateRequests":[])"),
       "missing field `pendingStateRequests` at line 1 column 318",
       "missing field `pendingStateRequests`"},
      {"engine binding without its event schema",
       without(small_view("7", "[]"), R"(,"eventSchemaVersion":"e")"),
       "missing field `eventSchemaVersion` at line 1 column 172",
       "missing field `eventSchemaVersion`"},
      {"effect without its effect", small_view("7", R"([{"status":"queued"}])"),
       "missing field `effect` at line 1 column 335", "missing field `effect`"},
      {"eleven elements", R"(["r","d","g",["i","v","s","x","e"],"running","active",7,3,42,[]])",
       "invalid length 10, expected struct WorkflowRunView with 12 elements at line 1 column 64",
       "invalid length 10, expected struct WorkflowRunView with 12 elements"},
  };
  expect_refusals<WorkflowRunView>(cases);
  const auto trailing = read_text<WorkflowRunView>(small_view("7", "[]") + "\n}");
  ASSERT_FALSE(trailing.has_value());
  EXPECT_EQ(trailing.error().text(), "trailing characters at line 2 column 1");
  EXPECT_TRUE(read_text<WorkflowRunView>(small_view("7", "[]") + " \n\t").has_value());
}

TEST(RunAdvanceResult, WritesAnEmptyFactListAndReadsItBack) {
  RunAdvanceResult result{
      view(), EventDisposition{"e", "sha256:d", EventDispositionOutcome::Applied, {}}, {}};
  const std::string text = write_text(result);
  EXPECT_TRUE(text.ends_with(
      R"("eventDisposition":{"eventId":"e","eventIntentDigest":"sha256:d","outcome":"applied"},)"
      R"("transitionFacts":[]})"))
      << text;
  expect_reads(text, result);
  result.transition_facts = {fact(), fact()};
  result.transition_facts[1].fact_id = "fact_2";
  result.transition_facts[1].payload = OptionalField<OpaqueDocument>::null();
  expect_reads(write_text(result), result);

  const std::string in_array =
      "[" + small_view("7", "[]") + R"(,["e","d","rejected","X"],[["f","e","k",null,null,1]]])";
  const auto r = read_text<RunAdvanceResult>(in_array);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->event_disposition.reason_code, OptionalField<std::string>::present("X"));
  ASSERT_EQ(r->transition_facts.size(), 1u);
  EXPECT_TRUE(r->transition_facts[0].payload.is_absent());

  expect_refused<RunAdvanceResult>(
      "[" + small_view("7", "[]") + "]",
      "invalid length 1, expected struct RunAdvanceResult with 3 elements at line 1 column 346",
      "invalid length 1, expected struct RunAdvanceResult with 3 elements");
  expect_refused<RunAdvanceResult>(
      R"({"run":)" + small_view("7", "[]") + R"(,"eventDisposition":["e","d","Applied"]})",
      "unknown variant `Applied`, expected one of `pending`, `applied`, `duplicate`, "
      "`rejected`, `conflict`, `deferred` at line 1 column 389",
      "unknown variant `Applied`, expected one of `pending`, `applied`, `duplicate`, "
      "`rejected`, `conflict`, `deferred`");
  // From text a number where a variant name belongs is no value at all; a parsed value names it.
  expect_refused<RunAdvanceResult>(
      R"({"run":)" + small_view("7", "[]") + R"(,"eventDisposition":["e","d",5]})",
      "expected value at line 1 column 381", "invalid type: integer `5`, expected string or map");
}

TEST(RunStartRequest, WritesDocumentBindingsInAllThreeStates) {
  RunStartRequest request{"req_1", WorkflowSource{"4.2", "general", {"text/yaml", {'a'}}},
                          {},      {"application/json", {'1'}},
                          "tok",   -5};
  const auto tree_of = [](const RunStartRequest& r) {
    nlohmann::json tree;
    codec::write_to_tree(r, tree);
    return tree;
  };
  const nlohmann::json absent = tree_of(request);
  EXPECT_FALSE(absent.contains("documentBindings"));
  EXPECT_EQ(absent.dump(),
            R"({"clientRunToken":"tok","evaluationTimeMs":-5,)"
            R"("input":{"content":[49],"mediaType":"application/json"},"requestId":"req_1",)"
            R"("source":{"authoringVersion":"4.2","document":{"content":[97],)"
            R"("mediaType":"text/yaml"},"profile":"general"}})");

  request.document_bindings = OptionalField<DocumentBindingBundle>::null();
  EXPECT_TRUE(tree_of(request).at("documentBindings").is_null());

  request.document_bindings = OptionalField<DocumentBindingBundle>::present(
      DocumentBindingBundle{"sha256:b", {"application/json", {'{', '}'}}});
  EXPECT_EQ(tree_of(request).at("documentBindings").dump(),
            R"({"bindingDigest":"sha256:b","bindings":{"content":[123,125],)"
            R"("mediaType":"application/json"}})");
  // Compact text keeps the declaration order.
  EXPECT_EQ(write_text(request),
            R"({"requestId":"req_1","source":{"authoringVersion":"4.2","profile":"general",)"
            R"("document":{"mediaType":"text/yaml","content":[97]}},"documentBindings":)"
            R"({"bindingDigest":"sha256:b","bindings":{"mediaType":"application/json",)"
            R"("content":[123,125]}},"input":{"mediaType":"application/json","content":[49]},)"
            R"("clientRunToken":"tok","evaluationTimeMs":-5})");
}

TEST(RunRecordMutations, ReadCleanly) {
  TransitionFact full = fact();
  full.node_id = OptionalField<std::string>::null();
  full.payload = OptionalField<OpaqueDocument>::present({"m", {0, 9}});
  expect_mutations_read_cleanly<TransitionFact>(
      {write_text(full), R"(["f","e","k",null,"a",-1,["m",[1]]])"}, 49109);
  expect_mutations_read_cleanly<DurableRunEvent>(
      {write_text(event()), R"(["v","e","r",1,"t",{"tool_done":null},null,null,"c"])"}, 50202);
  expect_mutations_read_cleanly<WorkflowRunView>({write_text(view()), small_view("7", "[]")},
                                                 491091);
  expect_mutations_read_cleanly<RunAdvanceResult>(
      {write_text(RunAdvanceResult{view(), {"e", "d"}, {full}})}, 502021);
}

}  // namespace
}  // namespace workflow_protocol::model
