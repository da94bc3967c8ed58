#include "workflow_protocol/model/common.hpp"

#include <array>

namespace workflow_protocol::model {
namespace {

constexpr std::array<std::string_view, 20> kValidationSentences = {
    "extension carrier requires a present extension envelope",
    "standard Engine Event must not contain an extension envelope",
    "unsupported Engine Event extension namespace",
    "unsupported Engine Event extension schema version",
    "Engine Event generation does not match extension sourceGeneration",
    "control operation requires targetGeneration equal to sourceGeneration",
    "control operation requires targetGeneration equal to sourceGeneration + 1",
    "required protocol identity or schema binding is empty",
    "breakpoint bindings must have unique breakpoint and node identities",
    "review WAIT fields do not form a valid review wire contract",
    "channel WAIT fields do not form a valid durable channel binding",
    "a human interaction policy belongs only to a PAUSE or REVIEW WAIT",
    "normalized timeout duration must be non-negative",
    "unsupported State Request schema version",
    "SUBPROCESS Definition binding is invalid",
    "Receipt does not match its Effect identity and intent binding",
    "finalControlSequence presence does not match Workflow branch-control authorization",
    "workflowBranchControl binding does not match requestedPermission runtime context",
    "Execution Host descriptor does not accept the Effect schemaRef digest",
    "Execution Host descriptor does not accept the Run model-policy binding digest",
};

}  // namespace

std::string_view display(ProtocolValidationError error) {
  return kValidationSentences[static_cast<std::size_t>(error)];
}

}  // namespace workflow_protocol::model

namespace workflow_protocol::codec {

const RecordOps& RecordTraits<model::OpaqueDocument>::ops() {
  using model::OpaqueDocument;
  static constexpr FieldOps kFields[] = {
      field<&OpaqueDocument::media_type>("mediaType"),
      field<&OpaqueDocument::content>("content"),
  };
  static const RecordOps kOps = record_ops("OpaqueDocument", kFields);
  return kOps;
}

}  // namespace workflow_protocol::codec
