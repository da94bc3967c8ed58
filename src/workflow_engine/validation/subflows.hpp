#pragma once
// Inline subflows: the document's "subflows" maps names to complete flow documents, each of
// which must be valid on its own, checked with the parent's version and profile as defaults and
// the parent's document bindings. Pure apart from the diagnostics it appends; any thread.

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "workflow_engine/expression_port.hpp"
#include "workflow_engine/validation/diagnostic.hpp"
#include "workflow_protocol/model/run.hpp"

namespace workflow_engine::validation {

namespace subflow_text {
inline constexpr std::string_view kSubflowsNotObject = "subflows must be an object";
inline constexpr std::string_view kInvalidSubflow =
    "subflow `{}` must have a non-empty name and object Definition";  // name
inline constexpr std::string_view kNotSerializable =
    "subflow `{}` cannot be serialized: {}";  // name, error
inline constexpr std::string_view kNotIndependentlyValid =
    "inline subflow `{}` is not independently valid: {}";  // name, summary
inline constexpr std::string_view kUnknownError = "unknown validation error";
}  // namespace subflow_text

namespace subflow_code {
inline constexpr std::string_view kInvalidSubflows = "INVALID_SUBFLOWS";
inline constexpr std::string_view kInvalidSubflow = "INVALID_SUBFLOW";
inline constexpr std::string_view kInvalidInlineSubflow = "INVALID_INLINE_SUBFLOW";
}  // namespace subflow_code

// Compact JSON text of `value` in which every floating-point number stays one when read again
// (5.0 is written "5.0", not "5"), so that a subflow is checked with the numbers it was written
// with.
[[nodiscard]] std::string kind_keeping_text(const nlohmann::json& value);

// Checks `root`'s "subflows" with the parent's effective `version` and `profile` and `bundle`
// (or null), validating each through the document checker with `expressions`.
void validate_subflows(const nlohmann::json& root,
                       const std::string& version,
                       const std::string& profile,
                       const workflow_protocol::model::DocumentBindingBundle* bundle,
                       const expression_port::ExpressionPort& expressions,
                       Diagnostics& diagnostics);

}  // namespace workflow_engine::validation
