#include "workflow_protocol/model/engine_event.hpp"

#include <array>
#include <limits>
#include <set>

#include "base/text.hpp"
#include "workflow_protocol/codec/tagged.hpp"

namespace workflow_protocol::model {
namespace {

constexpr std::array<std::string_view, 19> kKindEventTypes = {
    "START",
    "SIGNAL",
    "EFFECT_SUCCEEDED",
    "EFFECT_FAILED",
    "TIMER_FIRED",
    "WAIT_RESUMED",
    "REVIEW_RESOLVED",
    "CHILD_RUN_COMPLETED",
    "CHILD_RUN_FAILED",
    "SUBSCRIPTION_MESSAGE_RECEIVED",
    "SUBSCRIPTION_CLOSED",
    "SUBSCRIPTION_FAILED",
    "LOOP_BRANCH_SPAWN_REQUESTED",
    "LOOP_BRANCH_EXIT_REQUESTED",
    "RETURN_REQUESTED",
    "CANCEL_REQUESTED",
    "EFFECT_RETRY_AUTHORIZED",
    "EFFECT_UNCERTAINTY_RESOLVED",
    "EXTENSION",
};

constexpr std::array<std::string_view, 19> kKindMembers = {
    "Start",
    "Signal",
    "EffectSucceeded",
    "EffectFailed",
    "TimerFired",
    "WaitResumed",
    "ReviewResolved",
    "ChildRunCompleted",
    "ChildRunFailed",
    "SubscriptionMessageReceived",
    "SubscriptionClosed",
    "SubscriptionFailed",
    "LoopBranchSpawnRequested",
    "LoopBranchExitRequested",
    "ReturnRequested",
    "CancelRequested",
    "EffectRetryAuthorized",
    "EffectUncertaintyResolved",
    "Extension",
};

constexpr std::string_view kOperationNames[] = {
    "set_breakpoints", "continue_breakpoint", "rerun_node", "execute_from", "restore_checkpoint",
};

using Payload = EngineControlPayload;
using Refusal = std::expected<void, ProtocolValidationError>;

Refusal refuse(ProtocolValidationError error) {
  return std::unexpected(error);
}

// The fields of each operation: identities must be non-empty, breakpoints unique.
Refusal check_operation(const Payload& control) {
  const auto empty_identity = refuse(ProtocolValidationError::EmptyProtocolIdentity);
  return std::visit(
      base::Overloaded{
          [](const Payload::SetBreakpoints& op) -> Refusal {
            std::set<std::string_view> breakpoints;
            std::set<std::string_view> nodes;
            for (const BreakpointBinding& b : op.breakpoints) {
              if (b.breakpoint_id.empty() || b.node_id.empty() ||
                  !breakpoints.insert(b.breakpoint_id).second || !nodes.insert(b.node_id).second) {
                return refuse(ProtocolValidationError::DuplicateBreakpointBinding);
              }
            }
            return {};
          },
          [&](const Payload::ContinueBreakpoint& op) -> Refusal {
            if (op.breakpoint_id.empty() || op.node_id.empty() || op.activation_id.empty()) {
              return empty_identity;
            }
            return {};
          },
          [&](const Payload::RerunNode& op) -> Refusal {
            return op.node_id.empty() ? empty_identity : Refusal{};
          },
          [&](const Payload::ExecuteFrom& op) -> Refusal {
            return op.node_id.empty() ? empty_identity : Refusal{};
          },
          [&](const Payload::RestoreCheckpoint& op) -> Refusal {
            if (op.checkpoint_id.empty() || op.checkpoint_engine_state_digest.empty() ||
                op.committed_graph_patches_digest.empty()) {
              return empty_identity;
            }
            return {};
          },
      },
      control.operation);
}

}  // namespace

std::string_view event_type(EngineEventKind kind) {
  return kKindEventTypes[static_cast<std::size_t>(kind)];
}

std::string_view debug_name(EngineEventKind kind) {
  return kKindMembers[static_cast<std::size_t>(kind)];
}

std::span<const std::string_view> control_operation_names() {
  return kOperationNames;
}

std::expected<void, ProtocolValidationError> EngineControlExtension::validate_wire(
    std::int64_t event_generation) const {
  if (namespace_ != kControlNamespace) {
    return refuse(ProtocolValidationError::UnsupportedExtensionNamespace);
  }
  if (schema_version != kControlSchemaVersion) {
    return refuse(ProtocolValidationError::UnsupportedExtensionSchemaVersion);
  }
  if (request_id.empty() || definition_digest.empty() || state_schema_version.empty() ||
      source_generation < 0) {
    return refuse(ProtocolValidationError::EmptyProtocolIdentity);
  }
  if (source_generation != event_generation) {
    return refuse(ProtocolValidationError::ExtensionGenerationMismatch);
  }
  // The breakpoint operations keep the generation; the others advance it by one.
  const bool keeps_generation =
      std::holds_alternative<Payload::SetBreakpoints>(control.operation) ||
      std::holds_alternative<Payload::ContinueBreakpoint>(control.operation);
  if (keeps_generation) {
    if (target_generation != source_generation) {
      return refuse(ProtocolValidationError::ControlTargetNotSourceGeneration);
    }
  } else if (source_generation == std::numeric_limits<std::int64_t>::max() ||
             target_generation != source_generation + 1) {
    return refuse(ProtocolValidationError::ControlTargetNotNextGeneration);
  }
  return check_operation(control);
}

std::expected<void, ProtocolValidationError> EngineEvent::validate_wire() const {
  if (kind != EngineEventKind::Extension) {
    if (!extension.is_absent()) {
      return refuse(ProtocolValidationError::StandardEventWithEnvelope);
    }
    return {};
  }
  if (!extension.is_present()) {
    return refuse(ProtocolValidationError::ExtensionCarrierWithoutEnvelope);
  }
  return extension.value().validate_wire(generation);
}

}  // namespace workflow_protocol::model

namespace workflow_protocol::codec {
namespace {

using model::EngineControlPayload;
using Payload = EngineControlPayload;

constexpr std::string_view kOperationKey = "operation";
constexpr std::string_view kPayloadKey = "payload";
constexpr std::string_view kPayloadExpected = "adjacently tagged enum EngineControlPayload";

template <std::size_t I>
Status read_alternative(Source& in, Payload& out) {
  auto& alternative = out.operation.emplace<I>();
  using A = std::decay_t<decltype(alternative)>;
  return read_record(in, RecordTraits<A>::ops(), &alternative);
}

Status read_operation(Source& in, std::size_t variant, void* out) {
  auto& payload = *static_cast<Payload*>(out);
  switch (variant) {
    case 0:
      return read_alternative<0>(in, payload);
    case 1:
      return read_alternative<1>(in, payload);
    case 2:
      return read_alternative<2>(in, payload);
    case 3:
      return read_alternative<3>(in, payload);
    default:
      return read_alternative<4>(in, payload);
  }
}

// The fields of an operation: object form only, other keys refused.
RecordOps operation_ops(std::string_view name, std::span<const FieldOps> fields) {
  return record_ops(name, fields, UnknownKeys::Refuse, Forms::ObjectOnly);
}

}  // namespace

std::span<const std::string_view> EnumTraits<model::EngineEventKind>::names() {
  static constexpr std::array<std::string_view, 19> kNames = {
      "start",
      "signal",
      "effect_succeeded",
      "effect_failed",
      "timer_fired",
      "wait_resumed",
      "review_resolved",
      "child_run_completed",
      "child_run_failed",
      "subscription_message_received",
      "subscription_closed",
      "subscription_failed",
      "loop_branch_spawn_requested",
      "loop_branch_exit_requested",
      "return_requested",
      "cancel_requested",
      "effect_retry_authorized",
      "effect_uncertainty_resolved",
      "extension",
  };
  return kNames;
}

Status Codec<Payload>::read(Source& in, Payload& out) {
  static const AdjacentOps kOps{kOperationKey, kPayloadKey, kPayloadExpected,
                                model::control_operation_names(), &read_operation};
  return read_adjacent(in, kOps, &out);
}

void Codec<Payload>::write(JsonOut& out, const Payload& value) {
  out.begin_object();
  out.key(kOperationKey);
  out.string(model::control_operation_names()[value.operation.index()]);
  out.key(kPayloadKey);
  std::visit(
      [&](const auto& alternative) {
        Codec<std::decay_t<decltype(alternative)>>::write(out, alternative);
      },
      value.operation);
  out.end_object();
}

const RecordOps& RecordTraits<Payload::SetBreakpoints>::ops() {
  using R = Payload::SetBreakpoints;
  static constexpr FieldOps kFields[] = {field<&R::breakpoints>("breakpoints")};
  static const RecordOps kOps =
      operation_ops("variant EngineControlPayload::SetBreakpoints", kFields);
  return kOps;
}

const RecordOps& RecordTraits<Payload::ContinueBreakpoint>::ops() {
  using R = Payload::ContinueBreakpoint;
  static constexpr FieldOps kFields[] = {
      field<&R::breakpoint_id>("breakpoint_id"),
      field<&R::node_id>("node_id"),
      field<&R::activation_id>("activation_id"),
  };
  static const RecordOps kOps =
      operation_ops("variant EngineControlPayload::ContinueBreakpoint", kFields);
  return kOps;
}

const RecordOps& RecordTraits<Payload::RerunNode>::ops() {
  using R = Payload::RerunNode;
  static constexpr FieldOps kFields[] = {field<&R::node_id>("node_id")};
  static const RecordOps kOps = operation_ops("variant EngineControlPayload::RerunNode", kFields);
  return kOps;
}

const RecordOps& RecordTraits<Payload::ExecuteFrom>::ops() {
  using R = Payload::ExecuteFrom;
  static constexpr FieldOps kFields[] = {
      field<&R::node_id>("node_id"),
      field<&R::variables>("variables"),
  };
  static const RecordOps kOps = operation_ops("variant EngineControlPayload::ExecuteFrom", kFields);
  return kOps;
}

const RecordOps& RecordTraits<Payload::RestoreCheckpoint>::ops() {
  using R = Payload::RestoreCheckpoint;
  static constexpr FieldOps kFields[] = {
      field<&R::checkpoint_id>("checkpoint_id"),
      field<&R::checkpoint_engine_state>("checkpoint_engine_state"),
      field<&R::checkpoint_engine_state_digest>("checkpoint_engine_state_digest"),
      field<&R::committed_graph_patches>("committed_graph_patches"),
      field<&R::committed_graph_patches_digest>("committed_graph_patches_digest"),
  };
  static const RecordOps kOps =
      operation_ops("variant EngineControlPayload::RestoreCheckpoint", kFields);
  return kOps;
}

const RecordOps& RecordTraits<model::EngineControlExtension>::ops() {
  using R = model::EngineControlExtension;
  static constexpr FieldOps kFields[] = {
      field<&R::namespace_>("namespace"),
      field<&R::schema_version>("schemaVersion"),
      field<&R::request_id>("requestId"),
      field<&R::definition_digest>("definitionDigest"),
      field<&R::state_schema_version>("stateSchemaVersion"),
      field<&R::source_generation>("sourceGeneration"),
      field<&R::target_generation>("targetGeneration"),
      field<&R::control>("control"),
  };
  static const RecordOps kOps = record_ops("EngineControlExtension", kFields, UnknownKeys::Refuse);
  return kOps;
}

const RecordOps& RecordTraits<model::EngineEvent>::ops() {
  using R = model::EngineEvent;
  static constexpr FieldOps kFields[] = {
      field<&R::event_id>("eventId"),           field<&R::kind>("kind"),
      field<&R::generation>("generation"),      field<&R::evaluation_time_ms>("evaluationTimeMs"),
      field<&R::intent_digest>("intentDigest"), field<&R::payload>("payload"),
      field<&R::extension>("extension"),
  };
  static const RecordOps kOps = record_ops("EngineEvent", kFields);
  return kOps;
}

}  // namespace workflow_protocol::codec
