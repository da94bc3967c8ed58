#pragma once
// Two shape tests that several step families share: the return targets of a waiting step
// (pairs of action and target, and the variable that receives the return result) and the tools
// and tool scope of a calling step. Which node a target names is the control-flow checks'
// business. Pure apart from the diagnostics they append; any thread.

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "workflow_engine/validation/diagnostic.hpp"
#include "workflow_engine/validation/registry.hpp"

namespace workflow_engine::validation {

namespace code {
inline constexpr std::string_view kInvalidReturnTargets = "INVALID_RETURN_TARGETS";
inline constexpr std::string_view kDuplicateReturnTarget = "DUPLICATE_RETURN_TARGET";
inline constexpr std::string_view kReturnResultTargetRequired = "RETURN_RESULT_TARGET_REQUIRED";
inline constexpr std::string_view kInvalidTools = "INVALID_TOOLS";
inline constexpr std::string_view kInvalidToolScope = "INVALID_TOOL_SCOPE";
}  // namespace code

namespace return_text {
inline constexpr std::string_view kTargetsNotArray =
    "node `{}` returnTargets must be a non-empty array";  // id
inline constexpr std::string_view kTargetNotObject =
    "node `{}` return target {} must be an object";  // id, i
inline constexpr std::string_view kTargetIncomplete =
    "node `{}` return target {} requires non-empty action and target";                    // id, i
inline constexpr std::string_view kDuplicate = "node `{}` repeats return action/target";  // id
inline constexpr std::string_view kCancelNotBoolean =
    "node `{}` cancelSiblingBranches must be boolean";  // id
inline constexpr std::string_view kResultTargetRequired =
    "node `{}` with returnTargets must declare returnResultTarget";  // id
inline constexpr std::string_view kInvalidTools =
    "node `{}` tools must be a string, array of named declarations, or object";  // id
inline constexpr std::string_view kInvalidToolScope = "node `{}` has an invalid toolScope policy";
}  // namespace return_text

// Tests the step's `returnTargets` (when present) and then its `returnResultTarget`.
void validate_return_targets(std::string_view id,
                             const nlohmann::json& step,
                             const RegistryNames& registry,
                             Diagnostics& diagnostics);

// Tests the step's `tools`, then independently its `toolScope`, when present.
void validate_tools_and_scope(std::string_view id,
                              const nlohmann::json& step,
                              Diagnostics& diagnostics);

}  // namespace workflow_engine::validation
