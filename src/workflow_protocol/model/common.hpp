#pragma once
// Small values shared by the workflow records: the document carried as is (`OpaqueDocument`),
// the text identifiers and the wire checks' refusals (`ProtocolValidationError`).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "workflow_protocol/codec/record.hpp"

namespace workflow_protocol::model {

// A document the protocol carries without interpreting it; `content` is written as an array
// of integers 0 to 255.
struct OpaqueDocument {
  std::string media_type;
  std::vector<std::uint8_t> content;
  bool operator==(const OpaqueDocument&) const = default;
};

// An identifier holding one text, written as a JSON string; no form check.
template <typename Tag>
struct Identifier {
  std::string value;

  Identifier() = default;
  explicit Identifier(std::string text) : value(std::move(text)) {}
  [[nodiscard]] std::string_view text() const { return value; }
  bool operator==(const Identifier&) const = default;
  auto operator<=>(const Identifier&) const = default;
};

using EffectId = Identifier<struct EffectIdTag>;
using StateRequestId = Identifier<struct StateRequestIdTag>;
using WorkflowDefinitionId = Identifier<struct WorkflowDefinitionIdTag>;
using DurableRunEventId = Identifier<struct DurableRunEventIdTag>;

// The refusals of the wire checks, in their fixed order; each has one sentence.
enum class ProtocolValidationError {
  ExtensionCarrierWithoutEnvelope,
  StandardEventWithEnvelope,
  UnsupportedExtensionNamespace,
  UnsupportedExtensionSchemaVersion,
  ExtensionGenerationMismatch,
  ControlTargetNotSourceGeneration,
  ControlTargetNotNextGeneration,
  EmptyProtocolIdentity,
  DuplicateBreakpointBinding,
  InvalidReviewWait,
  InvalidChannelWait,
  MisplacedInteractionPolicy,
  NegativeNormalizedTimeout,
  UnsupportedStateRequestSchemaVersion,
  InvalidSubprocessDefinitionBinding,
  ReceiptEffectMismatch,
  FinalControlSequenceMismatch,
  BranchControlPermissionMismatch,
  SchemaRefDigestNotAccepted,
  ModelPolicyDigestNotAccepted,
};

// The sentence of a refusal (no trailing period, no payload).
[[nodiscard]] std::string_view display(ProtocolValidationError error);

}  // namespace workflow_protocol::model

namespace workflow_protocol::codec {

template <>
struct RecordTraits<model::OpaqueDocument> {
  static const RecordOps& ops();
};

template <typename Tag>
struct Codec<model::Identifier<Tag>> {
  static Status read(Source& in, model::Identifier<Tag>& out) {
    return Codec<std::string>::read(in, out.value);
  }
  static void write(JsonOut& out, const model::Identifier<Tag>& value) { out.string(value.value); }
};

}  // namespace workflow_protocol::codec
