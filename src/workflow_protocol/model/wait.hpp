#pragma once
// The state request of kind "wait": a node activation held until a pause is resumed, a review is
// decided or a durable channel delivers (or the wait times out), with its reader, writer and the
// wire check that its producer and the state manager run before they emit or store it.

#include <cstdint>
#include <expected>
#include <string>

#include "workflow_protocol/codec/record.hpp"
#include "workflow_protocol/model/common.hpp"
#include "workflow_protocol/model/optional_field.hpp"

namespace workflow_protocol::model {

// The wait kinds that the wire check knows; `WaitStateRequest::wait_kind` is free text.
namespace wait_kind {
inline constexpr std::string_view kPause = "PAUSE";
inline constexpr std::string_view kReview = "REVIEW";
inline constexpr std::string_view kChannelRecv = "CHANNEL_RECV";
}  // namespace wait_kind

// A plain value. Which tri-state fields a kind carries is settled by `validate_wire`, not by
// the reader, which accepts any combination.
struct WaitStateRequest {
  std::string schema_version;
  std::string state_request_id;
  std::string node_id;
  std::string activation_id;
  std::int64_t generation = 0;
  std::string wait_kind;
  std::string result_target;
  OptionalField<std::string> review_id;
  OptionalField<std::string> decision_target;
  OptionalField<std::string> status_target;
  OptionalField<std::string> envelope_target;
  OptionalField<std::int64_t> normalized_timeout_duration_ms;
  OptionalField<std::string> channel_name;
  OptionalField<bool> channel_required;
  OptionalField<OpaqueDocument> channel_fallback;
  OptionalField<std::int64_t> normalized_max_wait_duration_ms;
  OptionalField<std::string> reason;
  OptionalField<OpaqueDocument> interaction;
  OpaqueDocument completion_contract;
  OpaqueDocument cancellation_policy;
  std::string intent_digest;

  // The shape rules of the wire form, run in a fixed order; gives the first one broken. Tests
  // nothing of the documents' contents, the generation or the identity and digest forms.
  [[nodiscard]] std::expected<void, ProtocolValidationError> validate_wire() const;

  bool operator==(const WaitStateRequest&) const = default;
};

}  // namespace workflow_protocol::model

namespace workflow_protocol::codec {

template <>
struct RecordTraits<model::WaitStateRequest> {
  static const RecordOps& ops();
};

}  // namespace workflow_protocol::codec
