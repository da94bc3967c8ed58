#pragma once
// The frozen definition a run executes (`WorkflowDefinition` with its `NormalizationProvenance`),
// the authored source it is normalized from (`WorkflowSource`) and the engine a run is frozen to
// (`EngineBinding`): plain values with their JSON forms, the definition identity, the
// compatibility profile of a source version and the binding's debug text. Pure; any thread.

#include <string>
#include <string_view>

#include "workflow_protocol/codec/record.hpp"
#include "workflow_protocol/model/common.hpp"

namespace workflow_protocol::model {

// The texts the normalizer writes and the definition decoder compares exactly.
inline constexpr std::string_view kDefinitionIdPrefix = "wfd_wave1_sha256_";
inline constexpr std::string_view kDefinitionVersion = "wave1-internal-projection-v1";
inline constexpr std::string_view kDefinitionSchema = "br.workflow.wave1.definition.v1";
inline constexpr std::string_view kSpecVersion = "4.2";
inline constexpr std::string_view kExpressionSemanticsVersion = "br.workflow.expression.js41.v1";
inline constexpr std::string_view kNormalizationVersion = "br.workflow.wave1.normalize.v1";
inline constexpr std::string_view kCanonicalization = "RFC8785";
inline constexpr std::string_view kDigestAlgorithm = "SHA-256";

// The compatibility profiles chosen from a source's flow language version.
inline constexpr std::string_view kProfileCanonical42 = "canonical-4.2";
inline constexpr std::string_view kProfileCompatibility41 = "4.1-compatibility";
inline constexpr std::string_view kProfileLegacy40 = "legacy-4.0";
inline constexpr std::string_view kProfileLegacy3x = "legacy-3.x";

// The versions of the shipped engine, as its binding carries them.
inline constexpr std::string_view kEngineReleaseVersion = "0.1.0";
inline constexpr std::string_view kEngineStateSchemaVersion = "br.workflow.wave1.engine-state.v3";
inline constexpr std::string_view kEngineEventSchemaVersion = "br.workflow.wave1.engine-event.v1";

// How a definition was normalized; six required texts.
struct NormalizationProvenance {
  std::string source_version;
  std::string compatibility_profile;
  std::string normalization_version;
  std::string canonicalization;
  std::string digest_algorithm;
  std::string diagnostic_digest;
  bool operator==(const NormalizationProvenance&) const = default;
};

// A normalized definition: the whole normalized document, the versions it follows, the digests
// that pin its meaning and its identity. Every key is required. The relations between the fields
// are checked by the definition decoder, never by the reader.
struct WorkflowDefinition {
  WorkflowDefinitionId definition_id;
  std::string definition_version;
  std::string spec_version;
  std::string expression_semantics_version;
  std::string profile;
  std::string canonical_digest;
  std::string registry_digest;
  std::string frozen_bindings_digest;
  NormalizationProvenance provenance;
  OpaqueDocument document;
  bool operator==(const WorkflowDefinition&) const = default;
};

// The authored flow document with its declared version and profile (blank means "general"); the
// input of normalization, written with a run start request.
struct WorkflowSource {
  std::string authoring_version;
  std::string profile;
  OpaqueDocument document;
  bool operator==(const WorkflowSource&) const = default;
};

// The engine implementation, its release and the three schema versions a run is frozen to. Two
// bindings match only when all five texts are equal byte for byte.
struct EngineBinding {
  std::string implementation;
  std::string release_version;
  std::string state_schema_version;
  std::string expression_semantics_version;
  std::string event_schema_version;
  bool operator==(const EngineBinding&) const = default;
};

// The identity of the definition whose canonical digest is `canonical_digest`: the prefix
// "wfd_wave1_sha256_" and the digest without its "sha256:" (the whole text when it lacks it).
[[nodiscard]] WorkflowDefinitionId definition_id_for(std::string_view canonical_digest);

// The compatibility profile of a source's flow language version: "4.2", "4.1" and "4.0" exactly
// give their own profiles, every other text "legacy-3.x".
[[nodiscard]] std::string_view compatibility_profile_for(std::string_view source_version);

// `EngineBinding { implementation: "...", release_version: "...", ... }`, the five fields in
// declaration order with their values quoted and escaped; used in binding mismatch messages.
[[nodiscard]] std::string debug_text(const EngineBinding& binding);

}  // namespace workflow_protocol::model

namespace workflow_protocol::codec {

template <>
struct RecordTraits<model::NormalizationProvenance> {
  static const RecordOps& ops();
};

template <>
struct RecordTraits<model::WorkflowDefinition> {
  static const RecordOps& ops();
};

template <>
struct RecordTraits<model::WorkflowSource> {
  static const RecordOps& ops();
};

template <>
struct RecordTraits<model::EngineBinding> {
  static const RecordOps& ops();
};

}  // namespace workflow_protocol::codec
