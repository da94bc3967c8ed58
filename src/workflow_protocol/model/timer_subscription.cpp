#include "workflow_protocol/model/timer_subscription.hpp"

namespace workflow_protocol::codec {

const RecordOps& RecordTraits<model::TimerStateRequest>::ops() {
  using R = model::TimerStateRequest;
  static constexpr FieldOps kFields[] = {
      field<&R::state_request_id>("stateRequestId"),
      field<&R::activation_id>("activationId"),
      field<&R::generation>("generation"),
      field<&R::duration_ms>("durationMs"),
      field<&R::timeout_route>("timeoutRoute"),
      field<&R::completion_contract>("completionContract"),
      field<&R::cancellation_policy>("cancellationPolicy"),
      field<&R::intent_digest>("intentDigest"),
  };
  static const RecordOps kOps = record_ops("TimerStateRequest", kFields);
  return kOps;
}

const RecordOps& RecordTraits<model::SubscriptionStateRequest>::ops() {
  using R = model::SubscriptionStateRequest;
  static constexpr FieldOps kFields[] = {
      field<&R::state_request_id>("stateRequestId"),
      field<&R::activation_id>("activationId"),
      field<&R::generation>("generation"),
      field<&R::topic_reference>("topicReference"),
      field<&R::filter_digest>("filterDigest"),
      field<&R::cursor_policy>("cursorPolicy"),
      field<&R::wait_identity>("waitIdentity"),
      field<&R::completion_contract>("completionContract"),
      field<&R::cancellation_policy>("cancellationPolicy"),
      field<&R::intent_digest>("intentDigest"),
  };
  static const RecordOps kOps = record_ops("SubscriptionStateRequest", kFields);
  return kOps;
}

}  // namespace workflow_protocol::codec
