#pragma once
// The definition IR (`Wave1DefinitionIr`): the frozen form of an accepted flow document, stored
// as RFC 8785 canonical JSON in a `WorkflowDefinition` whose other members project it (versions,
// profile, three digests, definition id). Decoding re-reads the text and re-checks every
// projection, so a stored definition whose text and projections disagree is never run. Also
// the JSON media type rule and the member search over compact texts. Pure; any thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "workflow_engine/validation/step_family.hpp"
#include "workflow_protocol/canonical.hpp"
#include "workflow_protocol/codec/record.hpp"
#include "workflow_protocol/model/definition.hpp"

namespace workflow_engine::definition {

inline constexpr std::string_view kJsonMediaType = "application/json";

// The fixed messages of a binding mismatch.
namespace mismatch {
inline constexpr std::string_view kSpecVersion = "specVersion does not match the Wave 1 projection";
inline constexpr std::string_view kExpressionSemanticsVersion =
    "expressionSemanticsVersion does not match the Wave 1 projection";
inline constexpr std::string_view kProfile = "profile does not match the normalized document";
inline constexpr std::string_view kStepOrder = "steps are not in unique canonical node-id order";
inline constexpr std::string_view kRegistryDigest =
    "registryDigest does not match the normalized registry";
inline constexpr std::string_view kFrozenBindingsDigest =
    "frozenBindingsDigest does not match the normalized bindings";
inline constexpr std::string_view kCanonicalDigest =
    "canonicalDigest does not match the §3.5.2 semantic preimage";
inline constexpr std::string_view kDefinitionId =
    "definitionId does not match the Wave 1 digest projection";
}  // namespace mismatch

// A JSON value kept behind a pointer, so that records holding one need only json_fwd.hpp.
// Copies are deep; a default one is null.
class JsonBox {
public:
  JsonBox();
  explicit JsonBox(nlohmann::json value);
  JsonBox(const JsonBox& other);
  JsonBox(JsonBox&& other) noexcept;
  JsonBox& operator=(const JsonBox& other);
  JsonBox& operator=(JsonBox&& other) noexcept;
  ~JsonBox();

  [[nodiscard]] const nlohmann::json& get() const { return *value_; }
  [[nodiscard]] nlohmann::json& get() { return *value_; }
  bool operator==(const JsonBox& other) const;

private:
  std::unique_ptr<nlohmann::json> value_;
};

// A JSON value that must be an object (its reader refuses any other value).
struct JsonObject {
  JsonBox value;
  bool operator==(const JsonObject&) const = default;
};

// One normalized step.
struct Wave1StepIr {
  std::string id;
  validation::Wave1StepFamily family = validation::Wave1StepFamily::Set;
  JsonObject document;
  bool operator==(const Wave1StepIr&) const = default;
};

// The frozen definition; members in writing order.
struct Wave1DefinitionIr {
  std::string schema;
  std::string source_version;
  std::string name;
  std::string profile;
  JsonBox app;                         // null when the document has none
  std::optional<JsonObject> manifest;  // left out of the text when none
  JsonObject registry;
  JsonObject frozen_bindings;
  JsonObject subflows;
  std::vector<std::string> entry_node_ids;
  std::vector<std::string> unreachable_node_ids;
  std::vector<std::string> js_scope_sources;  // ascending byte order
  std::vector<std::string> required_capabilities;
  std::vector<Wave1StepIr> steps;  // strictly ascending byte order of ids
  bool operator==(const Wave1DefinitionIr&) const = default;

  // The step whose id equals `node_id` byte for byte, or null (binary search; decoding
  // guarantees the order).
  [[nodiscard]] const Wave1StepIr* step(std::string_view node_id) const;
};

// The failure of decoding a stored definition.
struct Wave1DefinitionDecodeError {
  enum class Kind : std::uint8_t {
    MediaType,
    InvalidJson,
    NotProjection,
    BindingMismatch,
    DigestUnavailable
  };
  Kind kind = Kind::NotProjection;
  std::string detail;  // media type, reader error, mismatch message or canonicalization text

  [[nodiscard]] std::string display() const;
  bool operator==(const Wave1DefinitionDecodeError&) const = default;
};

// True when the media type, up to its first ";", trimmed of Unicode white space and lower-cased
// (ASCII suffices: no other character lower-cases into these texts), is "application/json" or
// ends in "+json".
[[nodiscard]] bool is_json_media_type(std::string_view media_type);

// An "application/json" document holding `text`.
[[nodiscard]] workflow_protocol::model::OpaqueDocument json_document(std::string text);

// "wfd_wave1_sha256_" and the digest without a leading "sha256:".
[[nodiscard]] std::string derive_wave1_definition_id(std::string_view digest);

// The IR's RFC 8785 canonical text.
[[nodiscard]] std::expected<std::string, workflow_protocol::canonical::CanonicalizationError>
canonical_text(const Wave1DefinitionIr& ir);

// The digest of the IR's semantic preimage (versions, profile, app, manifest, registry, frozen
// bindings, subflows, the steps' documents in order, required capabilities).
[[nodiscard]] std::expected<std::string, workflow_protocol::canonical::CanonicalizationError>
semantic_digest(const Wave1DefinitionIr& ir);

// The `WorkflowDefinition` that projects `ir`, with `provenance` as given.
[[nodiscard]] std::expected<workflow_protocol::model::WorkflowDefinition,
                            workflow_protocol::canonical::CanonicalizationError>
project_wave1_definition(const Wave1DefinitionIr& ir,
                         workflow_protocol::model::NormalizationProvenance provenance);

// Reads the stored IR and re-checks every projection, in a fixed order; the first failure ends
// decoding.
[[nodiscard]] std::expected<Wave1DefinitionIr, Wave1DefinitionDecodeError> decode_wave1_definition(
    const workflow_protocol::model::WorkflowDefinition& definition);

// The byte position just after the colon that follows the member `name` of the text's outermost
// object (name compared without unescaping, colon directly after it), or nothing.
[[nodiscard]] std::optional<std::size_t> member_value(std::string_view text, std::string_view name);

}  // namespace workflow_engine::definition

namespace workflow_protocol::codec {

template <>
struct Codec<workflow_engine::definition::JsonBox> {
  static Status read(Source& in, workflow_engine::definition::JsonBox& out);
  static void write(JsonOut& out, const workflow_engine::definition::JsonBox& value);
};

template <>
struct Codec<workflow_engine::definition::JsonObject> {
  static Status read(Source& in, workflow_engine::definition::JsonObject& out);
  static void write(JsonOut& out, const workflow_engine::definition::JsonObject& value);
};

template <>
struct EnumTraits<workflow_engine::validation::Wave1StepFamily> {
  static std::span<const std::string_view> names();
};

template <>
struct RecordTraits<workflow_engine::definition::Wave1StepIr> {
  static const RecordOps& ops();
};

template <>
struct RecordTraits<workflow_engine::definition::Wave1DefinitionIr> {
  static const RecordOps& ops();
};

}  // namespace workflow_protocol::codec
