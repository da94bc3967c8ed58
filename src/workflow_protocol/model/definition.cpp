#include "workflow_protocol/model/definition.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "workflow_protocol/canonical.hpp"

namespace workflow_protocol::model {

WorkflowDefinitionId definition_id_for(std::string_view canonical_digest) {
  if (canonical_digest.starts_with(canonical::kDigestPrefix)) {
    canonical_digest.remove_prefix(canonical::kDigestPrefix.size());
  }
  return WorkflowDefinitionId(std::string(kDefinitionIdPrefix) + std::string(canonical_digest));
}

std::string_view compatibility_profile_for(std::string_view source_version) {
  if (source_version == "4.2") {
    return kProfileCanonical42;
  }
  if (source_version == "4.1") {
    return kProfileCompatibility41;
  }
  if (source_version == "4.0") {
    return kProfileLegacy40;
  }
  return kProfileLegacy3x;
}

std::string debug_text(const EngineBinding& binding) {
  using base::debug_quoted;
  return fmt::format(
      "EngineBinding {{ implementation: {}, release_version: {}, state_schema_version: {}, "
      "expression_semantics_version: {}, event_schema_version: {} }}",
      debug_quoted(binding.implementation), debug_quoted(binding.release_version),
      debug_quoted(binding.state_schema_version),
      debug_quoted(binding.expression_semantics_version),
      debug_quoted(binding.event_schema_version));
}

}  // namespace workflow_protocol::model

namespace workflow_protocol::codec {

const RecordOps& RecordTraits<model::NormalizationProvenance>::ops() {
  using R = model::NormalizationProvenance;
  static constexpr FieldOps kFields[] = {
      field<&R::source_version>("sourceVersion"),
      field<&R::compatibility_profile>("compatibilityProfile"),
      field<&R::normalization_version>("normalizationVersion"),
      field<&R::canonicalization>("canonicalization"),
      field<&R::digest_algorithm>("digestAlgorithm"),
      field<&R::diagnostic_digest>("diagnosticDigest"),
  };
  static const RecordOps kOps = record_ops("NormalizationProvenance", kFields);
  return kOps;
}

const RecordOps& RecordTraits<model::WorkflowDefinition>::ops() {
  using R = model::WorkflowDefinition;
  static constexpr FieldOps kFields[] = {
      field<&R::definition_id>("definitionId"),
      field<&R::definition_version>("definitionVersion"),
      field<&R::spec_version>("specVersion"),
      field<&R::expression_semantics_version>("expressionSemanticsVersion"),
      field<&R::profile>("profile"),
      field<&R::canonical_digest>("canonicalDigest"),
      field<&R::registry_digest>("registryDigest"),
      field<&R::frozen_bindings_digest>("frozenBindingsDigest"),
      field<&R::provenance>("provenance"),
      field<&R::document>("document"),
  };
  static const RecordOps kOps = record_ops("WorkflowDefinition", kFields);
  return kOps;
}

const RecordOps& RecordTraits<model::WorkflowSource>::ops() {
  using R = model::WorkflowSource;
  static constexpr FieldOps kFields[] = {
      field<&R::authoring_version>("authoringVersion"),
      field<&R::profile>("profile"),
      field<&R::document>("document"),
  };
  static const RecordOps kOps = record_ops("WorkflowSource", kFields);
  return kOps;
}

const RecordOps& RecordTraits<model::EngineBinding>::ops() {
  using R = model::EngineBinding;
  static constexpr FieldOps kFields[] = {
      field<&R::implementation>("implementation"),
      field<&R::release_version>("releaseVersion"),
      field<&R::state_schema_version>("stateSchemaVersion"),
      field<&R::expression_semantics_version>("expressionSemanticsVersion"),
      field<&R::event_schema_version>("eventSchemaVersion"),
  };
  static const RecordOps kOps = record_ops("EngineBinding", kFields);
  return kOps;
}

}  // namespace workflow_protocol::codec
