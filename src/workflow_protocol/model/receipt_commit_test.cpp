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

ReceiptCommitResult result() {
  ReceiptCommitResult r;
  r.run.run_id = "run";
  r.run.definition_id = "wf";
  r.run.definition_digest = "sha256:d";
  r.run.engine_binding = EngineBinding{"i", "v", "s", "x", "e"};
  r.run.engine_status = EngineStatus::Running;
  r.event_disposition = {"evt", "sha256:e", EventDispositionOutcome::Applied, {}};
  return r;
}

// Without a conflict the key is left out and reads back absent; a null conflict reads, writes and
// compares as null; an empty fact list is written as [] and is required all the same.
TEST(ReceiptCommitResult, ConflictIsThreeStateAndFactsAreRequired) {
  const ReceiptCommitResult absent = result();
  const std::string text = write_text(absent);
  EXPECT_EQ(text.find("receiptConflict"), std::string::npos) << text;
  ASSERT_TRUE(text.ends_with(R"(,"transitionFacts":[]})")) << text;
  expect_reads(text, absent);

  std::string with_null = text;
  with_null.insert(with_null.size() - 1, R"(,"receiptConflict":null)");
  ReceiptCommitResult null_conflict = result();
  null_conflict.receipt_conflict = OptionalField<ReceiptConflictRecord>::null();
  expect_reads(with_null, null_conflict);
  EXPECT_EQ(write_text(null_conflict), with_null);
  EXPECT_NE(null_conflict, absent);

  ReceiptCommitResult full = result();
  full.transition_facts = {TransitionFact{"f1", "evt", "step_done", {}, {}, 2, {}},
                           TransitionFact{"f2", "evt", "run_done", {}, {}, 2, {}}};
  full.receipt_conflict = OptionalField<ReceiptConflictRecord>::present(conflict());
  expect_reads(write_text(full), full);

  // Three elements suffice in the array form; the conflict is then absent.
  const std::string run = write_text(absent.run);
  const std::string disposition = write_text(absent.event_disposition);
  expect_reads("[" + run + "," + disposition + ",[]]", absent);

  std::string no_facts = text;
  no_facts.erase(no_facts.find(R"(,"transitionFacts":[])"), 21);
  const Refusal cases[] = {
      {"no transition facts", no_facts, "missing field `transitionFacts`"},
      {"two elements", "[" + run + "," + disposition + "]",
       "invalid length 2, expected struct ReceiptCommitResult with 4 elements"},
      {"conflict as text", with_null.substr(0, with_null.size() - 5) + R"("x"})",
       "invalid type: string \"x\", expected struct ReceiptConflictRecord",
       R"("receiptConflict":"x")"},
  };
  testing_workflow::expect_refusals<ReceiptCommitResult>(cases);
}

TEST(ReceiptCommitRecords, Mutations) {
  const std::string conflicts[] = {std::string(kConflictText),
                                   R"(["r","e","a","i","x","y","failed","succeeded",)"
                                   R"("maybe_executed","executed","t"])"};
  testing_workflow::run_mutation_loop<ReceiptConflictRecord>(conflicts, 49124, 100000);
  const std::string requests[] = {write_text(ReceiptCommitRequest{"q", receipt()})};
  testing_workflow::run_mutation_loop<ReceiptCommitRequest>(requests, 491241, 100000);
  ReceiptCommitResult with_conflict = result();
  with_conflict.receipt_conflict = OptionalField<ReceiptConflictRecord>::present(conflict());
  const std::string results[] = {write_text(result()), write_text(with_conflict)};
  testing_workflow::run_mutation_loop<ReceiptCommitResult>(results, 491242, 100000);
}

}  // namespace
}  // namespace workflow_protocol::model
