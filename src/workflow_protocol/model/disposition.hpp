#pragma once
// What the state manager made of an event it took in (`EventDisposition` with its
// `EventDispositionOutcome`) and the scheduling state of a run (`SchedulingStatus`), with their
// JSON forms. Plain values; any thread.

#include <span>
#include <string>
#include <string_view>

#include "workflow_protocol/codec/record.hpp"
#include "workflow_protocol/model/optional_field.hpp"

namespace workflow_protocol::model {

enum class EventDispositionOutcome { Pending, Applied, Duplicate, Rejected, Conflict, Deferred };

enum class SchedulingStatus { Active, Paused };

// Which event was disposed of and what became of it; `reason_code` is set on the outcomes that
// need a reason.
struct EventDisposition {
  std::string event_id;
  std::string event_intent_digest;
  EventDispositionOutcome outcome = EventDispositionOutcome::Pending;
  OptionalField<std::string> reason_code;
  bool operator==(const EventDisposition&) const = default;
};

}  // namespace workflow_protocol::model

namespace workflow_protocol::codec {

template <>
struct EnumTraits<model::EventDispositionOutcome> {
  static std::span<const std::string_view> names();
};

template <>
struct EnumTraits<model::SchedulingStatus> {
  static std::span<const std::string_view> names();
};

template <>
struct RecordTraits<model::EventDisposition> {
  static const RecordOps& ops();
};

}  // namespace workflow_protocol::codec
