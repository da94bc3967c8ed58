#pragma once
// Normalization: an accepted flow document becomes the frozen `WorkflowDefinition` the evaluator
// runs (the definition IR with its digests, provenance and id); an invalid one is refused with
// its validation. Deterministic: the same source and bindings give a byte-identical definition.
// Pure; any thread.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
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

// ---- Step and registry normalization (normalize_steps.cpp) ----

// The document's `steps` as IR records in ascending id order, each step object rewritten into
// its canonical shape for the effective `version`. Elements that are not objects, lack a string
// id or have no family in `families` are passed over.
[[nodiscard]] std::vector<definition::Wave1StepIr> normalize_steps(
    const nlohmann::json& steps,
    const std::map<std::string, validation::Wave1StepFamily>& families,
    std::string_view version);

// A copy of the `registry` object with its declaration lists compacted and sorted, its "apis",
// "components" and "files" normalized, "meta" removed and "docs" and "schemas" defaulted.
[[nodiscard]] nlohmann::json normalize_registry(const nlohmann::json& registry);

// The string elements of a declaration array (null: none), compacted and sorted by their
// declaration name without leading "$" (then by text); duplicates kept.
[[nodiscard]] nlohmann::json normalized_declarations(const nlohmann::json* value);

// The trimmed text without Unicode white space outside quoted strings.
[[nodiscard]] std::string compact_declaration(std::string_view text);

// ---- Frozen bindings (normalize_bindings.cpp) ----

// The frozen bindings record of a definition: "documentBindings" (a copy of `bindings`, {} when
// null), "callContracts" (the registry's Services by name, its "apis" and "components", and the
// target-contract map of the steps' adapter calls), "modelPolicy" and "profile" (with the
// required capabilities in the order given). `registry` is the normalized registry.
[[nodiscard]] nlohmann::json freeze_bindings(const nlohmann::json& registry,
                                             const nlohmann::json* bindings,
                                             std::string_view profile,
                                             const std::vector<std::string>& required_capabilities,
                                             const std::vector<definition::Wave1StepIr>& steps);

// The expression bindings object: each expression of the normalized steps, by its path, with
// its source and evaluator ("node-split", "js-scope" or "workflow-minimal", by `language_set`).
[[nodiscard]] nlohmann::json freeze_expression_bindings(
    const std::vector<definition::Wave1StepIr>& steps, const std::set<std::string>& language_set);

// Adds to `bindings` every expression inside `value` (objects by member name, arrays by index).
void freeze_expression_tree(const std::string& path,
                            const nlohmann::json& value,
                            const std::set<std::string>& language_set,
                            nlohmann::json& bindings);

// Adds `value` to `bindings` under `path` when it is a string beginning with "=".
void freeze_expression_value(const std::string& path,
                             const nlohmann::json& value,
                             const std::set<std::string>& language_set,
                             nlohmann::json& bindings);

// What a definition's frozen bindings record gets beside `freeze_bindings`.
struct ExpressionFreezeInputs {
  const nlohmann::json& document;  // the effective document
  std::string_view document_text;  // the source's content as submitted
  std::string_view version;        // effective version
  std::string_view profile;        // effective profile
  const std::set<std::string>& language_set;
};

// Adds the expression evaluators, the compatibility profile and the expression bindings and,
// under the flow-host profile, "sectionMerge", "outKeyOrders", "variableOrder" and "keyOrders".
void add_expression_members(nlohmann::json& record,
                            const ExpressionFreezeInputs& inputs,
                            const std::vector<definition::Wave1StepIr>& steps);

}  // namespace workflow_engine::normalize
