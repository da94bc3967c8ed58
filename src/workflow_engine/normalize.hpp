#pragma once
// Normalization: an accepted flow document becomes the frozen `WorkflowDefinition` the evaluator
// runs (the definition IR with its digests, provenance and id); an invalid one is refused with
// its validation. Deterministic: the same source and bindings give a byte-identical definition.
// Pure; any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "workflow_engine/definition.hpp"
#include "workflow_engine/expression_port.hpp"
#include "workflow_protocol/model/definition.hpp"
#include "workflow_protocol/model/run.hpp"
#include "workflow_protocol/model/validation.hpp"

namespace workflow_engine::normalize {

namespace normalize_text {
inline constexpr std::string_view kRejected =
    "Wave 1 normalization rejected an invalid Workflow document";
inline constexpr std::string_view kCanonicalizationFailed =
    "Wave 1 normalization could not canonicalize the Definition: {}";  // message
inline constexpr std::string_view kRegistryNotObject =
    "validated workflow registry is not an object";
inline constexpr std::string_view kStepsMissing = "validated workflow steps are missing";
inline constexpr std::string_view kNameMissing = "validated workflow name is missing";
inline constexpr std::string_view kSubflowNotObject =
    "validated subflow `{}` is not an object";  // name
inline constexpr std::string_view kSubflowMissingVersion =
    "validated subflow `{}` is missing version";  // name
}  // namespace normalize_text

// Why a document was not normalized.
struct Wave1NormalizationError {
  enum class Kind : std::uint8_t { Rejected, CanonicalizationFailed };
  Kind kind = Kind::Rejected;
  workflow_protocol::model::WorkflowValidation validation;  // Rejected: the verdict, unchanged
  std::string message;                                      // CanonicalizationFailed

  [[nodiscard]] std::string display() const;
  bool operator==(const Wave1NormalizationError&) const = default;
};

// Checks `source` (with the optional `bundle`) and freezes an accepted document; expressions are
// checked through `expressions`. Calls itself once for every inline subflow.
[[nodiscard]] std::expected<workflow_protocol::model::WorkflowDefinition, Wave1NormalizationError>
normalize_wave1(const workflow_protocol::model::WorkflowSource& source,
                const workflow_protocol::model::DocumentBindingBundle* bundle,
                const expression_port::ExpressionPort& expressions =
                    expression_port::expressions_unavailable());

// The IR's "subflows" object: each inline subflow of `document` normalized on its own, by name.
[[nodiscard]] std::expected<definition::JsonObject, Wave1NormalizationError>
normalize_inline_subflows(const nlohmann::json& document,
                          const workflow_protocol::model::DocumentBindingBundle* bundle,
                          const expression_port::ExpressionPort& expressions);

// A copy of the document's "manifest" object when a Host step of the Formula or Brindle family
// is among `steps`; nothing otherwise.
[[nodiscard]] std::optional<definition::JsonObject> host_manifest(
    const nlohmann::json& document, const std::vector<definition::Wave1StepIr>& steps);

}  // namespace workflow_engine::normalize
