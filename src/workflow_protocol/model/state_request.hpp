#pragma once
// The state request as a whole: the envelope `StateRequest` tagged by `kind` (one of the wait,
// timer, subscription and subprocess records), the kind alone, the state manager's
// materialization status and its view of one stored request. Plain values; pure functions,
// any thread.

#include <string>
#include <string_view>
#include <variant>

#include "workflow_protocol/codec/record.hpp"
#include "workflow_protocol/model/engine_event.hpp"
#include "workflow_protocol/model/optional_field.hpp"
#include "workflow_protocol/model/subprocess.hpp"
#include "workflow_protocol/model/timer_subscription.hpp"
#include "workflow_protocol/model/wait.hpp"

namespace workflow_protocol::model {

inline constexpr std::string_view kStateRequestKindKey = "kind";
inline constexpr std::string_view kStateRequestContentKey = "request";
inline constexpr std::string_view kStateRequestExpected = "adjacently tagged enum StateRequest";

// The kind of a state request, in the order of the envelope's cases.
enum class StateRequestKind { Wait, Timer, Subscription, Subprocess };

// One state request: its record, whose alternative is its kind. Two requests are equal only
// when of the same kind with equal records.
struct StateRequest {
  std::
      variant<WaitStateRequest, TimerStateRequest, SubscriptionStateRequest, SubprocessStateRequest>
          request;

  [[nodiscard]] StateRequestKind kind() const {
    return static_cast<StateRequestKind>(request.index());
  }
  bool operator==(const StateRequest&) const = default;
};

// Where the state manager stands with a stored request; only it changes the status.
enum class StateRequestMaterializationStatus {
  Pending,
  Materialized,
  Completed,
  Cancelled,
  Conflict
};

// One stored request as the state manager shows it.
struct StateRequestView {
  StateRequest request;
  StateRequestMaterializationStatus status = StateRequestMaterializationStatus::Pending;
  OptionalField<std::string> completion_event_id;
  OptionalField<std::string> provider_cursor;
  bool operator==(const StateRequestView&) const = default;
};

// A request to resolve a state request with the event that completes it; the state manager
// hashes its value tree to tell a repeated resolution from a conflicting one.
struct StateRequestResolutionRequest {
  std::string request_id;
  std::string state_request_id;
  EngineEvent event;
  bool operator==(const StateRequestResolutionRequest&) const = default;
};

}  // namespace workflow_protocol::model

namespace workflow_protocol::codec {

template <>
struct EnumTraits<model::StateRequestKind> {
  static std::span<const std::string_view> names();
};

template <>
struct EnumTraits<model::StateRequestMaterializationStatus> {
  static std::span<const std::string_view> names();
};

// Object form: `kind` and `request` in either order among skipped keys; content that comes
// before its kind is held as a buffered value and read once the kind is known, its failure
// placed where the envelope's reader then stands. Array form: [kind, request]. Written as
// {"kind":…,"request":…}.
template <>
struct Codec<model::StateRequest> {
  static Status read(Source& in, model::StateRequest& out);
  static void write(JsonOut& out, const model::StateRequest& value);
};

template <>
struct RecordTraits<model::StateRequestView> {
  static const RecordOps& ops();
};

// Written only (`write_to_tree`): requestId, stateRequestId and event, all always present.
template <>
struct Codec<model::StateRequestResolutionRequest> {
  static void write(JsonOut& out, const model::StateRequestResolutionRequest& value);
};

}  // namespace workflow_protocol::codec
