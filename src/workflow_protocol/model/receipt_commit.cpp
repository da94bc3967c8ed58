#include "workflow_protocol/model/receipt_commit.hpp"

namespace workflow_protocol::codec {

const RecordOps& RecordTraits<model::ReceiptCommitRequest>::ops() {
  using R = model::ReceiptCommitRequest;
  static constexpr FieldOps kFields[] = {
      field<&R::request_id>("requestId"),
      field<&R::receipt>("receipt"),
  };
  static const RecordOps kOps = record_ops("ReceiptCommitRequest", kFields);
  return kOps;
}

const RecordOps& RecordTraits<model::ReceiptConflictRecord>::ops() {
  using R = model::ReceiptConflictRecord;
  static constexpr FieldOps kFields[] = {
      field<&R::receipt_id>("receiptId"),
      field<&R::effect_id>("effectId"),
      field<&R::effect_attempt_id>("effectAttemptId"),
      field<&R::intent_digest>("intentDigest"),
      field<&R::existing_payload_digest>("existingPayloadDigest"),
      field<&R::received_payload_digest>("receivedPayloadDigest"),
      field<&R::existing_outcome>("existingOutcome"),
      field<&R::received_outcome>("receivedOutcome"),
      field<&R::existing_certainty>("existingCertainty"),
      field<&R::received_certainty>("receivedCertainty"),
      field<&R::detected_at>("detectedAt"),
  };
  static const RecordOps kOps = record_ops("ReceiptConflictRecord", kFields);
  return kOps;
}

const RecordOps& RecordTraits<model::ReceiptCommitResult>::ops() {
  using R = model::ReceiptCommitResult;
  static constexpr FieldOps kFields[] = {
      field<&R::run>("run"),
      field<&R::event_disposition>("eventDisposition"),
      field<&R::transition_facts>("transitionFacts"),
      field<&R::receipt_conflict>("receiptConflict"),
  };
  static const RecordOps kOps = record_ops("ReceiptCommitResult", kFields);
  return kOps;
}

}  // namespace workflow_protocol::codec
