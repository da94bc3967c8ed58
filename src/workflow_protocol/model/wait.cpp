#include "workflow_protocol/model/wait.hpp"

#include "workflow_protocol/model/state_request_schema.hpp"

namespace workflow_protocol::model {
namespace {

// Null and a negative value both break the rule; absent passes.
bool bad_duration(const OptionalField<std::int64_t>& duration) {
  return duration.is_null() || (duration.is_present() && duration.value() < 0);
}

// Either all four review fields hold a value (a review) or all four are absent.
bool review_fields_fit(const WaitStateRequest& r) {
  const bool review = r.wait_kind == wait_kind::kReview;
  for (const auto* f : {&r.review_id, &r.decision_target, &r.status_target, &r.envelope_target}) {
    if (review ? !f->is_present() : !f->is_absent()) {
      return false;
    }
  }
  return true;
}

bool channel_fields_fit(const WaitStateRequest& r) {
  if (r.wait_kind == wait_kind::kChannelRecv) {
    // The maximum wait may be absent or a value; its null was refused with the duration rule.
    return r.channel_name.is_present() && !r.channel_name.value().empty() &&
           r.channel_required.is_present() && r.channel_fallback.is_present();
  }
  return r.channel_name.is_absent() && r.channel_required.is_absent() &&
         r.channel_fallback.is_absent() && r.normalized_max_wait_duration_ms.is_absent();
}

}  // namespace

std::expected<void, ProtocolValidationError> WaitStateRequest::validate_wire() const {
  using E = ProtocolValidationError;
  if (schema_version != kStateRequestSchemaVersion) {
    return std::unexpected(E::UnsupportedStateRequestSchemaVersion);
  }
  if (state_request_id.empty() || node_id.empty() || activation_id.empty() ||
      intent_digest.empty()) {
    return std::unexpected(E::EmptyProtocolIdentity);
  }
  if (bad_duration(normalized_timeout_duration_ms) ||
      bad_duration(normalized_max_wait_duration_ms)) {
    return std::unexpected(E::NegativeNormalizedTimeout);
  }
  if (!interaction.is_absent() && wait_kind != wait_kind::kPause &&
      wait_kind != wait_kind::kReview) {
    return std::unexpected(E::MisplacedInteractionPolicy);
  }
  if (!review_fields_fit(*this)) {
    return std::unexpected(E::InvalidReviewWait);
  }
  if (!channel_fields_fit(*this)) {
    return std::unexpected(E::InvalidChannelWait);
  }
  // Empty review texts are tested last, after the channel fields.
  const auto empty_text = [](const OptionalField<std::string>& f) {
    return f.is_present() && f.value().empty();
  };
  if (empty_text(review_id) || empty_text(decision_target) || empty_text(status_target) ||
      empty_text(envelope_target)) {
    return std::unexpected(E::InvalidReviewWait);
  }
  return {};
}

}  // namespace workflow_protocol::model

namespace workflow_protocol::codec {

const RecordOps& RecordTraits<model::WaitStateRequest>::ops() {
  using R = model::WaitStateRequest;
  static constexpr FieldOps kFields[] = {
      field<&R::schema_version>("schemaVersion"),
      field<&R::state_request_id>("stateRequestId"),
      field<&R::node_id>("nodeId"),
      field<&R::activation_id>("activationId"),
      field<&R::generation>("generation"),
      field<&R::wait_kind>("waitKind"),
      field<&R::result_target>("resultTarget"),
      field<&R::review_id>("reviewId"),
      field<&R::decision_target>("decisionTarget"),
      field<&R::status_target>("statusTarget"),
      field<&R::envelope_target>("envelopeTarget"),
      field<&R::normalized_timeout_duration_ms>("normalizedTimeoutDurationMs"),
      field<&R::channel_name>("channelName"),
      field<&R::channel_required>("channelRequired"),
      field<&R::channel_fallback>("channelFallback"),
      field<&R::normalized_max_wait_duration_ms>("normalizedMaxWaitDurationMs"),
      field<&R::reason>("reason"),
      field<&R::interaction>("interaction"),
      field<&R::completion_contract>("completionContract"),
      field<&R::cancellation_policy>("cancellationPolicy"),
      field<&R::intent_digest>("intentDigest"),
  };
  static const RecordOps kOps = record_ops("WaitStateRequest", kFields);
  return kOps;
}

}  // namespace workflow_protocol::codec
