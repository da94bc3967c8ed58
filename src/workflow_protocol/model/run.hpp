#pragma once
// The records of a run's history and outward face: the facts a transition emits
// (`TransitionFact`), the durable event stream (`DurableRunEvent`, `DurableRunEventKind`), the
// start request (`RunStartRequest`, `DocumentBindingBundle`), the result of one advance
// (`RunAdvanceResult`) and the view of a stored run (`WorkflowRunView`), with their JSON forms
// and the projection of fact kinds onto durable event kinds. Plain values; pure; any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "workflow_protocol/codec/record.hpp"
#include "workflow_protocol/model/common.hpp"
#include "workflow_protocol/model/definition.hpp"
#include "workflow_protocol/model/disposition.hpp"
#include "workflow_protocol/model/effect.hpp"
#include "workflow_protocol/model/engine_state.hpp"
#include "workflow_protocol/model/optional_field.hpp"
#include "workflow_protocol/model/state_request.hpp"

namespace workflow_protocol::model {

// The schema version of every durable run event the state manager writes.
inline constexpr std::string_view kDurableRunEventSchemaVersion = "br.workflow.run-event.v4";

// One fact the evaluator emitted while applying the event `event_id`; `kind` is free text that
// the state manager projects onto a `DurableRunEventKind` (`project_fact_kind`).
struct TransitionFact {
  std::string fact_id;
  std::string event_id;
  std::string kind;
  OptionalField<std::string> node_id;
  OptionalField<std::string> activation_id;
  std::int64_t generation = 0;
  OptionalField<OpaqueDocument> payload;
  bool operator==(const TransitionFact&) const = default;
};

// What happened in a run; carries no content (an event's details are its `payload`). The
// declaration order is the order of the names in a refusal.
// clang-format off
enum class DurableRunEventKind {
  WorkflowStart, WorkflowDone, WorkflowFailed, WorkflowCancelled,
  StepStart, StepPrint, StepDone, StepError, StepSkipped,
  LlmToken, LlmDone, FileStart, FileDone,
  PauseStart, PauseResumed, PauseTimeout, PauseRejected,
  SubscriptionOpened, SubscriptionMessage, SubscriptionClosed, SubscriptionFailed,
  ToolStart, ToolMessage, ToolDone, ToolError,
  ActorDispatch, ActorStarted, ActorMessage, ActorDone, ActorFailed,
  HumanGateOpened, ReviewCompleted, ChildRunEvent, ChannelSend, ChannelRecv,
  ResultEnvelopeStored, GraphPatchApplied, LoopBranchSpawned, LoopBranchExited,
  EffectQueued, EffectStarted, EffectProgress, EffectSucceeded, EffectFailed, EffectUncertain,
  ReturnRequested, ReturnApplied, NodeReactivated,
  CheckpointCreated, CheckpointRestored, BreakpointHit, ReceiptConflict,
};
// clang-format on

inline constexpr std::array<std::string_view, 52> kDurableRunEventKindNames = {
    "workflow_start",
    "workflow_done",
    "workflow_failed",
    "workflow_cancelled",
    "step_start",
    "step_print",
    "step_done",
    "step_error",
    "step_skipped",
    "llm_token",
    "llm_done",
    "file_start",
    "file_done",
    "pause_start",
    "pause_resumed",
    "pause_timeout",
    "pause_rejected",
    "subscription_opened",
    "subscription_message",
    "subscription_closed",
    "subscription_failed",
    "tool_start",
    "tool_message",
    "tool_done",
    "tool_error",
    "actor_dispatch",
    "actor_started",
    "actor_message",
    "actor_done",
    "actor_failed",
    "human_gate_opened",
    "review_completed",
    "child_run_event",
    "channel_send",
    "channel_recv",
    "result_envelope_stored",
    "graph_patch_applied",
    "loop_branch_spawned",
    "loop_branch_exited",
    "effect_queued",
    "effect_started",
    "effect_progress",
    "effect_succeeded",
    "effect_failed",
    "effect_uncertain",
    "return_requested",
    "return_applied",
    "node_reactivated",
    "checkpoint_created",
    "checkpoint_restored",
    "breakpoint_hit",
    "receipt_conflict"};

// What a fact kind turns into in the durable stream: an event of `kind`, no event (facts the
// stream leaves out, such as "step_cached"), or nothing known (the transition must not commit).
struct FactKindProjection {
  enum class Outcome { Event, NoEvent, Unknown };
  Outcome outcome = Outcome::Unknown;
  DurableRunEventKind kind = DurableRunEventKind::WorkflowStart;  // only with `Event`
  bool operator==(const FactKindProjection&) const = default;
};

// The projection of a fact kind: white space at either end removed and ASCII letters lowered,
// it selects the event kind of the same name; "child_run_completed" and "child_run_failed" give
// "child_run_event".
[[nodiscard]] FactKindProjection project_fact_kind(std::string_view fact_kind);

// The terminal engine status an event kind reports ("workflow_done" completed, "workflow_failed"
// failed, "workflow_cancelled" cancelled); none for every other kind.
[[nodiscard]] std::optional<EngineStatus> terminal_status_of(DurableRunEventKind kind);

// The event kind that reports a run reaching `status`; none for a status that is not terminal.
[[nodiscard]] std::optional<DurableRunEventKind> terminal_event_kind(EngineStatus status);

// One entry of a run's durable event stream, numbered by `sequence` within the run.
struct DurableRunEvent {
  std::string schema_version;
  DurableRunEventId event_id;
  std::string run_id;
  std::int64_t sequence = 0;
  std::string occurred_at;
  DurableRunEventKind kind = DurableRunEventKind::WorkflowStart;
  OptionalField<std::string> step_id;
  OptionalField<std::string> activation_id;
  std::string client_run_token;
  OptionalField<OpaqueDocument> payload;
  bool operator==(const DurableRunEvent&) const = default;
};

// Document bindings handed to the normalizer with a run's source; `binding_digest` is the
// canonical digest of the JSON value in `bindings`.
struct DocumentBindingBundle {
  std::string binding_digest;
  OpaqueDocument bindings;
  bool operator==(const DocumentBindingBundle&) const = default;
};

// What a caller hands the state manager to start a run; `request_id` makes the start
// idempotent. Written only (as a value tree, for the start's fingerprint), never read.
struct RunStartRequest {
  std::string request_id;
  WorkflowSource source;
  OptionalField<DocumentBindingBundle> document_bindings;
  OpaqueDocument input;
  std::string client_run_token;
  std::int64_t evaluation_time_ms = 0;
  bool operator==(const RunStartRequest&) const = default;
};

// One stored run as the state manager shows it. The pending lists keep the outbox's order.
struct WorkflowRunView {
  std::string run_id;
  std::string definition_id;
  std::string definition_digest;
  EngineBinding engine_binding;
  EngineStatus engine_status = EngineStatus::NotStarted;
  SchedulingStatus scheduling_status = SchedulingStatus::Active;
  std::int64_t generation = 0;
  std::int64_t revision = 0;
  std::int64_t event_sequence = 0;
  std::vector<ManagedEffectView> pending_effects;
  std::vector<StateRequestView> pending_state_requests;
  OptionalField<OpaqueDocument> output;
  bool operator==(const WorkflowRunView&) const = default;
};

// What one committed advance of a run returns; the facts in emission order.
struct RunAdvanceResult {
  WorkflowRunView run;
  EventDisposition event_disposition;
  std::vector<TransitionFact> transition_facts;
  bool operator==(const RunAdvanceResult&) const = default;
};

}  // namespace workflow_protocol::model

namespace workflow_protocol::codec {

template <>
struct EnumTraits<model::DurableRunEventKind> {
  static std::span<const std::string_view> names() { return model::kDurableRunEventKindNames; }
};

template <>
struct RecordTraits<model::TransitionFact> {
  static const RecordOps& ops();
};

template <>
struct RecordTraits<model::DurableRunEvent> {
  static const RecordOps& ops();
};

template <>
struct RecordTraits<model::WorkflowRunView> {
  static const RecordOps& ops();
};

template <>
struct RecordTraits<model::RunAdvanceResult> {
  static const RecordOps& ops();
};

// Written only (`write_to_tree`), as an object of its two keys.
template <>
struct Codec<model::DocumentBindingBundle> {
  static void write(JsonOut& out, const model::DocumentBindingBundle& value);
};

// Written only (`write_to_tree`): keys in declaration order, `documentBindings` left out when
// absent and null when null.
template <>
struct Codec<model::RunStartRequest> {
  static void write(JsonOut& out, const model::RunStartRequest& value);
};

}  // namespace workflow_protocol::codec
