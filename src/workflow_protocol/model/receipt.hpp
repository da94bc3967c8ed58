#pragma once
// The receipt that answers one attempt at an effect (`EffectReceipt`), its parts (provenance,
// artifacts) and enumerations, its check against the effect it claims to answer, and the writer
// of an execution certainty as a JSON member. Plain values, copied freely; pure functions.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "workflow_protocol/codec/record.hpp"
#include "workflow_protocol/model/common.hpp"
#include "workflow_protocol/model/optional_field.hpp"

namespace workflow_protocol::model {

struct Effect;

// Whether the attempt did what was asked.
enum class ReceiptOutcome { Succeeded, Failed };
inline constexpr std::array<std::string_view, 2> kReceiptOutcomeNames = {"succeeded", "failed"};

// Whether the side effect took place. The declaration order (not the order of strength) is the
// order of the values in refusal texts.
enum class ExecutionCertainty { NotExecuted, MaybeExecuted, Executed };
inline constexpr std::array<std::string_view, 3> kExecutionCertaintyNames = {
    "not_executed", "maybe_executed", "executed"};

// Where a receipt's result came from.
struct ReceiptProvenance {
  std::string target_binding_digest;
  std::string permission_digest;
  std::string release_version;
  OptionalField<std::string> provider;
  OptionalField<std::string> model;
  bool operator==(const ReceiptProvenance&) const = default;
};

// What an artifact is.
struct ArtifactDescriptor {
  std::string media_type;
  std::string digest;
  std::int64_t size = 0;
  bool operator==(const ArtifactDescriptor&) const = default;
};

// One artifact held by an authority; receipts describe it with an `ArtifactDescriptor`.
template <typename Descriptor>
struct ArtifactRef {
  std::string authority;
  std::string artifact_id;
  std::string content_digest;
  Descriptor descriptor;
  bool operator==(const ArtifactRef&) const = default;
};

// The answer to one effect attempt. The identity and payload digest are derived by the
// producer from the receipt's own fields; reading and writing check nothing of their contents.
struct EffectReceipt {
  std::string receipt_id;
  std::string effect_id;
  std::string effect_attempt_id;
  std::string intent_digest;
  std::string payload_digest;
  ReceiptOutcome outcome = ReceiptOutcome::Succeeded;
  ExecutionCertainty certainty = ExecutionCertainty::NotExecuted;
  OptionalField<OpaqueDocument> output;
  OptionalField<OpaqueDocument> error;
  std::vector<ArtifactRef<ArtifactDescriptor>> artifacts;
  ReceiptProvenance provenance;
  OptionalField<OpaqueDocument> result_envelope;
  OptionalField<OpaqueDocument> evidence;
  OptionalField<OpaqueDocument> metrics;
  // Only an attempt at a branch-control effect carries one (see `validate_against_effect`).
  OptionalField<std::int64_t> final_control_sequence;

  // Whether the receipt fits the effect it claims to answer: the same effect identity, attempt
  // identity and intent digest (else `ReceiptEffectMismatch`), and a final control sequence
  // exactly when the effect is authorised to control a branch, then at least 0 (else
  // `FinalControlSequenceMismatch`; an effect whose authorisation is null fits no receipt).
  // Only the first broken rule is reported; nothing else of either record is compared.
  [[nodiscard]] std::expected<void, ProtocolValidationError> validate_against_effect(
      const Effect& effect) const;

  bool operator==(const EffectReceipt&) const = default;
};

// The certainty as a member of a JSON object being written: `key`, then the certainty's text as
// a JSON string (never the one-entry object form the readers also accept).
void write_certainty(codec::JsonOut& out, std::string_view key, ExecutionCertainty certainty);
// The certainty's text stored under `key` in a JSON object, replacing an entry under that key.
void put_certainty(nlohmann::json& object, std::string_view key, ExecutionCertainty certainty);

}  // namespace workflow_protocol::model

namespace workflow_protocol::codec {

template <>
struct EnumTraits<model::ReceiptOutcome> {
  static std::span<const std::string_view> names() { return model::kReceiptOutcomeNames; }
};

template <>
struct EnumTraits<model::ExecutionCertainty> {
  static std::span<const std::string_view> names() { return model::kExecutionCertaintyNames; }
};

template <>
struct RecordTraits<model::ReceiptProvenance> {
  static const RecordOps& ops();
};

template <>
struct RecordTraits<model::ArtifactDescriptor> {
  static const RecordOps& ops();
};

template <>
struct RecordTraits<model::ArtifactRef<model::ArtifactDescriptor>> {
  static const RecordOps& ops();
};

template <>
struct RecordTraits<model::EffectReceipt> {
  static const RecordOps& ops();
};

}  // namespace workflow_protocol::codec
