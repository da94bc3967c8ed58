#pragma once
// The envelope in which the state manager takes in a receipt (`ReceiptCommitRequest`) and the
// durable note of a receipt that conflicted with the one already accepted for the same attempt
// (`ReceiptConflictRecord`), what the commit produced (`ReceiptCommitResult`), with their JSON
// forms. Plain values, copied freely; any thread.

#include <string>
#include <vector>

#include "workflow_protocol/codec/record.hpp"
#include "workflow_protocol/model/disposition.hpp"
#include "workflow_protocol/model/optional_field.hpp"
#include "workflow_protocol/model/receipt.hpp"
#include "workflow_protocol/model/run.hpp"

namespace workflow_protocol::model {

// One attempt to commit a receipt; a repeated request is recognised by `request_id` together
// with an equal receipt.
struct ReceiptCommitRequest {
  std::string request_id;
  EffectReceipt receipt;
  bool operator==(const ReceiptCommitRequest&) const = default;
};

// The receipt already accepted and the one received, side by side. The texts are kept as they
// stand (no identity, digest or time syntax is checked); the two sides may be equal.
struct ReceiptConflictRecord {
  std::string receipt_id;
  std::string effect_id;
  std::string effect_attempt_id;
  std::string intent_digest;
  std::string existing_payload_digest;
  std::string received_payload_digest;
  ReceiptOutcome existing_outcome = ReceiptOutcome::Succeeded;
  ReceiptOutcome received_outcome = ReceiptOutcome::Succeeded;
  ExecutionCertainty existing_certainty = ExecutionCertainty::NotExecuted;
  ExecutionCertainty received_certainty = ExecutionCertainty::NotExecuted;
  // RFC 3339 UTC with milliseconds, as the state manager's clock gives it.
  std::string detected_at;
  bool operator==(const ReceiptConflictRecord&) const = default;
};

// What committing a receipt produced: the run after it, what became of the engine event the
// receipt was turned into, the facts that followed in order, and the conflict found when the
// receipt differed from the one already accepted (absent when none was found).
struct ReceiptCommitResult {
  WorkflowRunView run;
  EventDisposition event_disposition;
  std::vector<TransitionFact> transition_facts;
  OptionalField<ReceiptConflictRecord> receipt_conflict;
  bool operator==(const ReceiptCommitResult&) const = default;
};

}  // namespace workflow_protocol::model

namespace workflow_protocol::codec {

template <>
struct RecordTraits<model::ReceiptCommitRequest> {
  static const RecordOps& ops();
};

template <>
struct RecordTraits<model::ReceiptConflictRecord> {
  static const RecordOps& ops();
};

template <>
struct RecordTraits<model::ReceiptCommitResult> {
  static const RecordOps& ops();
};

}  // namespace workflow_protocol::codec
