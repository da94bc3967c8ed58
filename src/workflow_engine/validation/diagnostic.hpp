#pragma once
// The checker's finding while it works (`InternalDiagnostic`), the stable codes the checks
// emit, and the final order of a document's findings: sorted, exact duplicates dropped.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workflow_protocol/model/validation.hpp"

namespace workflow_engine::validation {

// The stable codes, exactly as emitted.
namespace code {
// The document, its source and its bindings.
inline constexpr std::string_view kInvalidDefinitionBinding = "INVALID_DEFINITION_BINDING";
inline constexpr std::string_view kInvalidDocumentMediaType = "INVALID_DOCUMENT_MEDIA_TYPE";
inline constexpr std::string_view kInvalidWorkflowJson = "INVALID_WORKFLOW_JSON";
inline constexpr std::string_view kInvalidWorkflowDocument = "INVALID_WORKFLOW_DOCUMENT";
inline constexpr std::string_view kUnsupportedWorkflowVersion = "UNSUPPORTED_WORKFLOW_VERSION";
inline constexpr std::string_view kWorkflowVersionMismatch = "WORKFLOW_VERSION_MISMATCH";
inline constexpr std::string_view kWorkflowNameRequired = "WORKFLOW_NAME_REQUIRED";
inline constexpr std::string_view kInvalidProfile = "INVALID_PROFILE";
inline constexpr std::string_view kProfileMismatch = "PROFILE_MISMATCH";
inline constexpr std::string_view kWave1UnsupportedProfile = "WAVE1_UNSUPPORTED_PROFILE";
// The registry.
inline constexpr std::string_view kRegistryRequired = "REGISTRY_REQUIRED";
inline constexpr std::string_view kRegistryRequiredField = "REGISTRY_REQUIRED_FIELD";
inline constexpr std::string_view kInvalidRegistryField = "INVALID_REGISTRY_FIELD";
inline constexpr std::string_view kInvalidRegistryDeclaration = "INVALID_REGISTRY_DECLARATION";
inline constexpr std::string_view kRegistryDuplicateDeclaration = "REGISTRY_DUPLICATE_DECLARATION";
inline constexpr std::string_view kRegistryAmbiguousDeclaration = "REGISTRY_AMBIGUOUS_DECLARATION";
// Expressions, variable targets and routes.
inline constexpr std::string_view kInvalidExpression = "INVALID_EXPRESSION";
inline constexpr std::string_view kProfileJsScopeForbidden = "PROFILE_JS_SCOPE_FORBIDDEN";
inline constexpr std::string_view kFlowHostExpressionNodeSemantics =
    "FLOW_HOST_EXPRESSION_NODE_SEMANTICS";
inline constexpr std::string_view kFlowHostExpressionSharedWrite =
    "FLOW_HOST_EXPRESSION_SHARED_WRITE";
inline constexpr std::string_view kVariableNotRegistered = "VARIABLE_NOT_REGISTERED";
inline constexpr std::string_view kInvalidVariableTarget = "INVALID_VARIABLE_TARGET";
inline constexpr std::string_view kInvalidNodeReference = "INVALID_NODE_REFERENCE";
// Steps, families, fields and routes.
inline constexpr std::string_view kWorkflowStepsRequired = "WORKFLOW_STEPS_REQUIRED";
inline constexpr std::string_view kInvalidStep = "INVALID_STEP";
inline constexpr std::string_view kStepIdRequired = "STEP_ID_REQUIRED";
inline constexpr std::string_view kReservedNodeId = "RESERVED_NODE_ID";
inline constexpr std::string_view kDuplicateNodeId = "DUPLICATE_NODE_ID";
inline constexpr std::string_view kNodeIdFamilyInvalid = "NODE_ID_FAMILY_INVALID";
inline constexpr std::string_view kLegacySwarmNotImplemented = "LEGACY_SWARM_NOT_IMPLEMENTED";
inline constexpr std::string_view kLegacyCvaRequiresExternalCapability =
    "LEGACY_CVA_REQUIRES_EXTERNAL_CAPABILITY";
inline constexpr std::string_view kWave1UnsupportedStepFamily = "WAVE1_UNSUPPORTED_STEP_FAMILY";
inline constexpr std::string_view kStepFamilyNotAvailableInVersion =
    "STEP_FAMILY_NOT_AVAILABLE_IN_VERSION";
inline constexpr std::string_view kInvalidNodeType = "INVALID_NODE_TYPE";
inline constexpr std::string_view kNodeTypeFamilyMismatch = "NODE_TYPE_FAMILY_MISMATCH";
inline constexpr std::string_view kStepFieldNotAvailableInVersion =
    "STEP_FIELD_NOT_AVAILABLE_IN_VERSION";
inline constexpr std::string_view kStepControlNotAvailableInVersion =
    "STEP_CONTROL_NOT_AVAILABLE_IN_VERSION";
inline constexpr std::string_view kStopHasSuccessor = "STOP_HAS_SUCCESSOR";
inline constexpr std::string_view kNextRequired = "NEXT_REQUIRED";
inline constexpr std::string_view kBranchCasesRequired = "BRANCH_CASES_REQUIRED";
inline constexpr std::string_view kInvalidBranchCase = "INVALID_BRANCH_CASE";
inline constexpr std::string_view kBranchElseNotLast = "BRANCH_ELSE_NOT_LAST";
inline constexpr std::string_view kBranchElseMissingWarning = "BRANCH_ELSE_MISSING_WARNING";
inline constexpr std::string_view kNodeReferenceNotFound = "NODE_REFERENCE_NOT_FOUND";
inline constexpr std::string_view kStopNotFoundWarning = "STOP_NOT_FOUND_WARNING";
// The one code of `InternalDiagnostic::warning`, raised by the Iteration bound check.
inline constexpr std::string_view kIterationDefaultMaxRoundsMigration =
    "ITERATION_DEFAULT_MAX_ROUNDS_MIGRATION";
}  // namespace code

// One finding while a document is checked. Every check appends to the one list of its
// document; nothing is thrown.
struct InternalDiagnostic {
  workflow_protocol::model::WorkflowDiagnosticLevel level =
      workflow_protocol::model::WorkflowDiagnosticLevel::Error;
  std::string code;
  std::string message;
  std::optional<std::string> path;
  std::optional<std::string> node_id;

  // An error with `code` and `message` (already formatted by the caller).
  [[nodiscard]] static InternalDiagnostic error(std::string_view code,
                                                std::string message,
                                                std::optional<std::string> path = std::nullopt,
                                                std::optional<std::string> node_id = std::nullopt);
  // The Iteration migration warning: its code is always ITERATION_DEFAULT_MAX_ROUNDS_MIGRATION.
  [[nodiscard]] static InternalDiagnostic warning(std::string message,
                                                  std::optional<std::string> path,
                                                  std::optional<std::string> node_id);
  // A warning with a code of the check's own.
  [[nodiscard]] static InternalDiagnostic coded_warning(
      std::string_view code,
      std::string message,
      std::optional<std::string> path = std::nullopt,
      std::optional<std::string> node_id = std::nullopt);
  // The five fields as a result record.
  [[nodiscard]] workflow_protocol::model::WorkflowDiagnostic to_public() const;
  bool operator==(const InternalDiagnostic&) const = default;
};

using Diagnostics = std::vector<InternalDiagnostic>;

// Sorts by level (errors first), path (absent first, then byte order), node id (likewise),
// code and message, stably, and keeps one of each run of equal findings.
void sort_and_dedupe(Diagnostics& diagnostics);

// True when no finding has level error.
[[nodiscard]] bool has_no_error(const Diagnostics& diagnostics);

}  // namespace workflow_engine::validation
