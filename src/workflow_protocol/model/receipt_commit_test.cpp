#include "workflow_protocol/model/receipt_commit.hpp"

#include <string>

#include <gtest/gtest.h>

#include "testing/workflow_mutations.hpp"
#include "testing/workflow_reads.hpp"

namespace workflow_protocol::model {
namespace {

using codec::write_text;
using testing_workflow::expect_reads;
using testing_workflow::Refusal;

EffectReceipt receipt() {
  EffectReceipt r;
  r.receipt_id = "rcp";
  r.effect_id = "eff";
  r.effect_attempt_id = "efa";
  r.intent_digest = "id";
  r.payload_digest = "pd";
  r.outcome = ReceiptOutcome::Failed;
  r.certainty = ExecutionCertainty::MaybeExecuted;
  r.provenance = {"tb", "pm", "1.2", OptionalField<std::string>::null(), {}};
  r.final_control_sequence = OptionalField<std::int64_t>::present(-4);
  return r;
}

ReceiptConflictRecord conflict() {
  return ReceiptConflictRecord{"rcp",
                               "eff",
                               "efa",
                               "id",
                               "sha256:a",
                               "sha256:b",
                               ReceiptOutcome::Succeeded,
                               ReceiptOutcome::Failed,
                               ExecutionCertainty::Executed,
                               ExecutionCertainty::NotExecuted,
                               "2024-05-06T07:08:09.010Z"};
}

constexpr std::string_view kConflictText =
    R"({"receiptId":"rcp","effectId":"eff","effectAttemptId":"efa","intentDigest":"id",)"
    R"("existingPayloadDigest":"sha256:a","receivedPayloadDigest":"sha256:b",)"
    R"("existingOutcome":"succeeded","receivedOutcome":"failed",)"
    R"("existingCertainty":"executed","receivedCertainty":"not_executed",)"
    R"("detectedAt":"2024-05-06T07:08:09.010Z"})";

TEST(ReceiptConflictRecord, WritesAllElevenMembersAndReadsBothForms) {
  EXPECT_EQ(write_text(conflict()), kConflictText);
  expect_reads(kConflictText, conflict());
  expect_reads(R"(["rcp","eff","efa","id","sha256:a","sha256:b","succeeded","failed",)"
               R"("executed","not_executed","2024-05-06T07:08:09.010Z"])",
               conflict());
  // Equal sides and a detection time that is no time at all are kept as they stand.
  ReceiptConflictRecord same = conflict();
  same.received_outcome = same.existing_outcome;
  same.detected_at = "yesterday";
  expect_reads(write_text(same), same);
}

TEST(ReceiptConflictRecord, Refusals) {
  std::string without_time(kConflictText);
  without_time.erase(without_time.find(R"(,"detectedAt")"));
  without_time += "}";
  std::string null_time(kConflictText);
  null_time.replace(null_time.find(R"("2024)"), 26, "null");
  std::string other_outcome(kConflictText);
  other_outcome.replace(other_outcome.find(R"("succeeded")"), 11, R"("ok")");
  std::string other_certainty(kConflictText);
  other_certainty.replace(other_certainty.find(R"("not_executed")"), 14, R"("Executed")");
  const Refusal cases[] = {
      {"no detection time", without_time, "missing field `detectedAt`"},
      {"null detection time", null_time, "invalid type: null, expected a string",
       R"("detectedAt":null)"},
      {"outcome of another name", other_outcome,
       "unknown variant `ok`, expected `succeeded` or `failed`", R"("existingOutcome":"ok")"},
      {"certainty in another case", other_certainty,
       "unknown variant `Executed`, expected one of `not_executed`, `maybe_executed`, `executed`",
       R"("receivedCertainty":"Executed")"},
      {"ten elements", R"(["r","e","a","i","x","y","failed","failed","executed","executed"])",
       "invalid length 10, expected struct ReceiptConflictRecord with 11 elements"},
      {"null", "null", "invalid type: null, expected struct ReceiptConflictRecord"},
  };
  testing_workflow::expect_refusals<ReceiptConflictRecord>(cases);
}

TEST(ReceiptCommitRequest, WritesRequestIdThenReceiptAndReadsBack) {
  const ReceiptCommitRequest request{"req-1", receipt()};
  const std::string text = write_text(request);
  EXPECT_EQ(text, R"({"requestId":"req-1","receipt":)" + write_text(receipt()) + "}");
  expect_reads(text, request);
  expect_reads(R"(["req-1",)" + write_text(receipt()) + "]", request);
  ReceiptCommitRequest other = request;
  other.receipt.final_control_sequence = OptionalField<std::int64_t>::absent();
  EXPECT_NE(codec::read_text<ReceiptCommitRequest>(write_text(other)), request);
}

TEST(ReceiptCommitRequest, Refusals) {
  const std::string r = write_text(receipt());
  const Refusal cases[] = {
      {"no receipt", R"({"requestId":"q"})", "missing field `receipt`"},
      {"no request id", R"({"receipt":)" + r + "}", "missing field `requestId`"},
      {"request id twice", R"({"requestId":"q","requestId":"q","receipt":)" + r + "}",
       "duplicate field `requestId`", R"("requestId":"q","requestId")", "", Refusal::kTreeReads},
      {"one element", R"(["q"])",
       "invalid length 1, expected struct ReceiptCommitRequest with 2 elements"},
      {"receipt as text", R"({"requestId":"q","receipt":"r"})",
       "invalid type: string \"r\", expected struct EffectReceipt", R"("receipt":"r")"},
  };
  testing_workflow::expect_refusals<ReceiptCommitRequest>(cases);
}

TEST(ReceiptCommitRecords, Mutations) {
  const std::string conflicts[] = {std::string(kConflictText),
                                   R"(["r","e","a","i","x","y","failed","succeeded",)"
                                   R"("maybe_executed","executed","t"])"};
  testing_workflow::run_mutation_loop<ReceiptConflictRecord>(conflicts, 49124, 100000);
  const std::string requests[] = {write_text(ReceiptCommitRequest{"q", receipt()})};
  testing_workflow::run_mutation_loop<ReceiptCommitRequest>(requests, 491241, 100000);
}

}  // namespace
}  // namespace workflow_protocol::model
