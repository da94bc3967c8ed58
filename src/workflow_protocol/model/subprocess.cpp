#include "workflow_protocol/model/subprocess.hpp"

#include <variant>

#include "workflow_protocol/model/state_request_schema.hpp"

namespace workflow_protocol::model {
namespace {

// Inline: a digest that is the inline definition's own canonical digest (so not
// empty); reference: both texts given. The digest's form is not tested.
bool binding_is_complete(const SubprocessDefinitionBinding& binding) {
  if (const auto* inline_binding =
          std::get_if<SubprocessDefinitionBinding::Inline>(&binding.binding)) {
    return !inline_binding->definition_digest.empty() &&
           inline_binding->definition_digest == inline_binding->definition.canonical_digest;
  }
  const auto& reference = std::get<SubprocessDefinitionBinding::Reference>(binding.binding);
  return !reference.workflow_reference.empty() && !reference.definition_digest.empty();
}

}  // namespace

std::expected<void, ProtocolValidationError> SubprocessStateRequest::validate_wire() const {
  using E = ProtocolValidationError;
  if (schema_version != kStateRequestSchemaVersion) {
    return std::unexpected(E::UnsupportedStateRequestSchemaVersion);
  }
  if (state_request_id.empty() || activation_id.empty() || alias.empty() || intent_digest.empty()) {
    return std::unexpected(E::EmptyProtocolIdentity);
  }
  if (!binding_is_complete(definition_binding)) {
    return std::unexpected(E::InvalidSubprocessDefinitionBinding);
  }
  return {};
}

}  // namespace workflow_protocol::model

namespace workflow_protocol::codec {

const RecordOps& RecordTraits<model::SubprocessStateRequest>::ops() {
  using R = model::SubprocessStateRequest;
  static constexpr FieldOps kFields[] = {
      field<&R::schema_version>("schemaVersion"),
      field<&R::state_request_id>("stateRequestId"),
      field<&R::activation_id>("activationId"),
      field<&R::generation>("generation"),
      field<&R::alias>("alias"),
      field<&R::options>("options"),
      field<&R::inherit_adapters>("inheritAdapters"),
      field<&R::definition_binding>("definitionBinding"),
      field<&R::input>("input"),
      field<&R::requested_tools>("requestedTools"),
      field<&R::requested_tool_scope>("requestedToolScope"),
      field<&R::share_artifacts>("shareArtifacts"),
      field<&R::import_result_envelopes>("importResultEnvelopes"),
      field<&R::completion_contract>("completionContract"),
      field<&R::cancellation_policy>("cancellationPolicy"),
      field<&R::intent_digest>("intentDigest"),
  };
  static const RecordOps kOps = record_ops("SubprocessStateRequest", kFields);
  return kOps;
}

}  // namespace workflow_protocol::codec
