#include "workflow_protocol/model/disposition.hpp"

namespace workflow_protocol::codec {

std::span<const std::string_view> EnumTraits<model::EventDispositionOutcome>::names() {
  static constexpr std::string_view kNames[] = {"pending",  "applied",  "duplicate",
                                                "rejected", "conflict", "deferred"};
  return kNames;
}

std::span<const std::string_view> EnumTraits<model::SchedulingStatus>::names() {
  static constexpr std::string_view kNames[] = {"active", "paused"};
  return kNames;
}

const RecordOps& RecordTraits<model::EventDisposition>::ops() {
  using R = model::EventDisposition;
  static constexpr FieldOps kFields[] = {
      field<&R::event_id>("eventId"),
      field<&R::event_intent_digest>("eventIntentDigest"),
      field<&R::outcome>("outcome"),
      field<&R::reason_code>("reasonCode"),
  };
  static const RecordOps kOps = record_ops("EventDisposition", kFields);
  return kOps;
}

}  // namespace workflow_protocol::codec
