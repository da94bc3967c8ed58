#pragma once
// The engine's input: `EngineEvent` of one `EngineEventKind`, and the control envelope
// (`EngineControlExtension` around an `EngineControlPayload`) that only events of kind
// "extension" carry, with their JSON forms and their wire checks. Plain values; pure functions,
// any thread.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "workflow_protocol/codec/record.hpp"
#include "workflow_protocol/model/binding.hpp"
#include "workflow_protocol/model/common.hpp"
#include "workflow_protocol/model/optional_field.hpp"

namespace workflow_protocol::model {

inline constexpr std::string_view kControlNamespace = "br.workflow.state-manager.control";
inline constexpr std::string_view kControlSchemaVersion = "1.0.0";

// What an event reports; written as its lower-case string.
enum class EngineEventKind {
  Start,
  Signal,
  EffectSucceeded,
  EffectFailed,
  TimerFired,
  WaitResumed,
  ReviewResolved,
  ChildRunCompleted,
  ChildRunFailed,
  SubscriptionMessageReceived,
  SubscriptionClosed,
  SubscriptionFailed,
  LoopBranchSpawnRequested,
  LoopBranchExitRequested,
  ReturnRequested,
  CancelRequested,
  EffectRetryAuthorized,
  EffectUncertaintyResolved,
  Extension,
};

// The upper-case name of a kind: the `eventType` of its intent digest ("TIMER_FIRED").
[[nodiscard]] std::string_view event_type(EngineEventKind kind);
// The member name of a kind, its debug display ("TimerFired").
[[nodiscard]] std::string_view debug_name(EngineEventKind kind);

// One control operation, with its fields under snake-case keys.
struct EngineControlPayload {
  struct SetBreakpoints {
    std::vector<BreakpointBinding> breakpoints;
    bool operator==(const SetBreakpoints&) const = default;
  };
  struct ContinueBreakpoint {
    std::string breakpoint_id;
    std::string node_id;
    std::string activation_id;
    bool operator==(const ContinueBreakpoint&) const = default;
  };
  struct RerunNode {
    std::string node_id;
    bool operator==(const RerunNode&) const = default;
  };
  struct ExecuteFrom {
    std::string node_id;
    OptionalField<OpaqueDocument> variables;
    bool operator==(const ExecuteFrom&) const = default;
  };
  struct RestoreCheckpoint {
    std::string checkpoint_id;
    OpaqueDocument checkpoint_engine_state;
    std::string checkpoint_engine_state_digest;
    OpaqueDocument committed_graph_patches;
    std::string committed_graph_patches_digest;
    bool operator==(const RestoreCheckpoint&) const = default;
  };

  std::variant<SetBreakpoints, ContinueBreakpoint, RerunNode, ExecuteFrom, RestoreCheckpoint>
      operation;
  bool operator==(const EngineControlPayload&) const = default;
};

// The operation strings, in member order ("set_breakpoints", ...).
[[nodiscard]] std::span<const std::string_view> control_operation_names();

// The control envelope: which request, against which definition and state schema, from which
// generation to which, and the operation.
struct EngineControlExtension {
  std::string namespace_;
  std::string schema_version;
  std::string request_id;
  std::string definition_digest;
  std::string state_schema_version;
  std::int64_t source_generation = 0;
  std::int64_t target_generation = 0;
  EngineControlPayload control;
  bool operator==(const EngineControlExtension&) const = default;

  // The shape checks of the envelope carried by an event of generation `event_generation`, in
  // their fixed order; the first broken one is returned. Changes nothing.
  [[nodiscard]] std::expected<void, ProtocolValidationError> validate_wire(
      std::int64_t event_generation) const;
};

// One input of the engine.
struct EngineEvent {
  std::string event_id;
  EngineEventKind kind = EngineEventKind::Start;
  std::int64_t generation = 0;
  std::int64_t evaluation_time_ms = 0;
  std::string intent_digest;
  OpaqueDocument payload;
  OptionalField<EngineControlExtension> extension;
  bool operator==(const EngineEvent&) const = default;

  // An "extension" event needs a present envelope (checked in turn), any other kind an absent
  // one. Changes nothing.
  [[nodiscard]] std::expected<void, ProtocolValidationError> validate_wire() const;
};

}  // namespace workflow_protocol::model

namespace workflow_protocol::codec {

template <>
struct EnumTraits<model::EngineEventKind> {
  static std::span<const std::string_view> names();
};

// Adjacently tagged: {"operation": name, "payload": {fields}} with the keys in either order, or
// [name, {fields}]; other keys refused; the fields have no array form and refuse other keys.
template <>
struct Codec<model::EngineControlPayload> {
  static Status read(Source& in, model::EngineControlPayload& out);
  static void write(JsonOut& out, const model::EngineControlPayload& value);
};

template <>
struct RecordTraits<model::EngineControlPayload::SetBreakpoints> {
  static const RecordOps& ops();
};
template <>
struct RecordTraits<model::EngineControlPayload::ContinueBreakpoint> {
  static const RecordOps& ops();
};
template <>
struct RecordTraits<model::EngineControlPayload::RerunNode> {
  static const RecordOps& ops();
};
template <>
struct RecordTraits<model::EngineControlPayload::ExecuteFrom> {
  static const RecordOps& ops();
};
template <>
struct RecordTraits<model::EngineControlPayload::RestoreCheckpoint> {
  static const RecordOps& ops();
};

template <>
struct RecordTraits<model::EngineControlExtension> {
  static const RecordOps& ops();
};

template <>
struct RecordTraits<model::EngineEvent> {
  static const RecordOps& ops();
};

}  // namespace workflow_protocol::codec
