#pragma once
// The `steps` array of a flow document: node ids, the family of every step, the Workflow
// versions in which families and fields exist, explicit types, Stop nodes, routes and node
// references. Pure apart from the diagnostics and outputs it fills; any thread.

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "workflow_engine/expression_port.hpp"
#include "workflow_engine/validation/diagnostic.hpp"
#include "workflow_engine/validation/step_family.hpp"
#include "workflow_engine/validation/version.hpp"

namespace workflow_engine::validation {

struct RegistryNames;

namespace step_text {
inline constexpr std::string_view kStepsRequired = "steps must be a non-empty array";
inline constexpr std::string_view kInvalidStep = "{} must be an object";                 // path
inline constexpr std::string_view kStepIdRequired = "{}.id must be a non-empty string";  // path
inline constexpr std::string_view kReservedNodeId =
    "reserved control keyword `{}` cannot be a node id";                        // id
inline constexpr std::string_view kDuplicateNodeId = "Duplicate node id `{}`";  // id
inline constexpr std::string_view kNodeIdFamilyInvalid =
    "node id `{}` does not use a legal Workflow family prefix";  // id
inline constexpr std::string_view kUnsupportedFamily =
    "node `{}` uses legal Workflow family `{}`, which Wave 1 does not implement";  // id, canonical
inline constexpr std::string_view kFamilyNotAvailable =
    "node `{}` uses `{}`, which is not available in Workflow {}";  // id, family, version
inline constexpr std::string_view kInvalidNodeType =
    "node `{}` has an invalid explicit type";  // id
inline constexpr std::string_view kNodeTypeFamilyMismatch =
    "node `{}` resolves to `{}` but declares type `{}`";  // id, family, declared
inline constexpr std::string_view kFieldNotAvailable =
    "node `{}` field `{}` is not available in Workflow {}";  // id, field, version
inline constexpr std::string_view kControlNotAvailable =
    "node `{}` uses EXIT_BRANCH before Workflow 4.1";  // id
inline constexpr std::string_view kStopHasSuccessor =
    "Stop node `{}` cannot contain `{}`";  // id, field
inline constexpr std::string_view kNextRequired =
    "non-Stop node `{}` must declare an explicit next route";  // id
inline constexpr std::string_view kFieldMustBeArray =
    "node `{}` field `{}` must be an array";  // id, field
inline constexpr std::string_view kBranchCasesRequired =
    "Branch node `{}` must declare cases as an array";  // id
inline constexpr std::string_view kInvalidBranchCase =
    "Branch node `{}` case {} must be [when, nodeId]";  // id, k
inline constexpr std::string_view kBranchElseNotLast =
    "Branch node `{}` has ELSE before the last case";                                        // id
inline constexpr std::string_view kBranchElseMissing = "Branch node `{}` has no ELSE case";  // id
inline constexpr std::string_view kNodeReferenceNotFound =
    "node `{}` references missing node `{}`";  // id, target
inline constexpr std::string_view kStopNotFound =
    "workflow contains no Stop node; wait-only workflows are allowed";
}  // namespace step_text

// How a step field's value reaches the expression checks.
enum class ExpressionRule { Value, Tree, Cases, None };

// One version-gated step field.
struct StepFieldSpec {
  std::string_view field;
  WorkflowVersion since;
  ExpressionRule rule;
};

// The 40 version-gated step fields, in table order.
[[nodiscard]] std::span<const StepFieldSpec> step_field_specs();

// The outcome of resolving a node id to a family.
struct FamilyResolution {
  enum class Kind : std::uint8_t { Family, Unsupported, Invalid };
  Kind kind = Kind::Invalid;
  Wave1StepFamily family = Wave1StepFamily::Set;  // Family only
  std::string_view canonical;                     // Unsupported only: the row's canonical name
  bool operator==(const FamilyResolution&) const = default;
};

// The family the id prefix (text before the first "_") names in the step type table; under
// "flow-host" an id naming a host step family gives Host.
[[nodiscard]] FamilyResolution family_from_id(std::string_view id, std::string_view profile);

// The outputs of one `validate_steps` run, owned by the caller and arriving empty.
struct StepOutputs {
  std::map<std::string, Wave1StepFamily> step_families;
  std::vector<std::string> entry_nodes;
  std::vector<std::string> unreachable_nodes;
  std::set<std::string> expression_language_set;
};

// Checks `root`'s `steps` for the effective `version` and `profile`, appending findings to
// `diagnostics` and filling `outputs`. Expressions are checked through `expressions`.
void validate_steps(const nlohmann::json& root,
                    std::string_view version,
                    std::string_view profile,
                    const RegistryNames& registry,
                    Diagnostics& diagnostics,
                    StepOutputs& outputs,
                    const expression_port::ExpressionPort& expressions);

}  // namespace workflow_engine::validation
