#include "workflow_engine/validation/diagnostic.hpp"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "workflow_engine/validation/check_table_test.hpp"

namespace workflow_engine::validation {
namespace {

using Level = workflow_protocol::model::WorkflowDiagnosticLevel;

TEST(SortAndDedupe, LevelPathNodeCodeMessage) {
  Diagnostics list = {
      InternalDiagnostic::coded_warning("W", "w", "a"),
      InternalDiagnostic::error("B", "m", "steps.b", "Set_b"),
      InternalDiagnostic::error("A", "m", "steps.b", "Set_b"),
      InternalDiagnostic::error("A", "l", "steps.b", "Set_b"),
      InternalDiagnostic::error("Z", "z"),
      InternalDiagnostic::error("A", "m", "steps.b"),
      InternalDiagnostic::error("A", "m", "steps.a", "Set_z"),
      InternalDiagnostic::error("B", "m", "steps.b", "Set_b"),
      InternalDiagnostic::coded_warning("W", "w"),
  };
  sort_and_dedupe(list);
  const Diagnostics expected = {
      InternalDiagnostic::error("Z", "z"),
      InternalDiagnostic::error("A", "m", "steps.a", "Set_z"),
      InternalDiagnostic::error("A", "m", "steps.b"),
      InternalDiagnostic::error("A", "l", "steps.b", "Set_b"),
      InternalDiagnostic::error("A", "m", "steps.b", "Set_b"),
      InternalDiagnostic::error("B", "m", "steps.b", "Set_b"),
      InternalDiagnostic::coded_warning("W", "w"),
      InternalDiagnostic::coded_warning("W", "w", "a"),
  };
  EXPECT_EQ(list, expected);
  EXPECT_FALSE(has_no_error(list));
  EXPECT_TRUE(has_no_error({InternalDiagnostic::coded_warning("W", "w")}));
}

TEST(InternalDiagnostic, ConstructorsAndPublicForm) {
  const auto warning = InternalDiagnostic::warning("m", "steps.a", "Loop_a");
  EXPECT_EQ(warning.level, Level::Warning);
  EXPECT_EQ(warning.code, "ITERATION_DEFAULT_MAX_ROUNDS_MIGRATION");
  const auto pub = InternalDiagnostic::error("C", "m", "p", "n").to_public();
  EXPECT_EQ(pub, (workflow_protocol::model::WorkflowDiagnostic{Level::Error, "C", "m", "p", "n"}));
}

// The codes the checks' tables list, typed again: the checks may emit these and no other.
const std::set<std::string> kTableCodes = {
    // document, source and bindings
    "INVALID_DEFINITION_BINDING", "INVALID_DOCUMENT_MEDIA_TYPE", "INVALID_WORKFLOW_JSON",
    "INVALID_WORKFLOW_DOCUMENT", "UNSUPPORTED_WORKFLOW_VERSION", "WORKFLOW_VERSION_MISMATCH",
    "WORKFLOW_NAME_REQUIRED", "INVALID_PROFILE", "PROFILE_MISMATCH", "WAVE1_UNSUPPORTED_PROFILE",
    // registry
    "REGISTRY_REQUIRED", "REGISTRY_REQUIRED_FIELD", "INVALID_REGISTRY_FIELD",
    "INVALID_REGISTRY_DECLARATION", "REGISTRY_DUPLICATE_DECLARATION",
    "REGISTRY_AMBIGUOUS_DECLARATION",
    // expressions, targets and routes
    "INVALID_EXPRESSION", "PROFILE_JS_SCOPE_FORBIDDEN", "FLOW_HOST_EXPRESSION_NODE_SEMANTICS",
    "FLOW_HOST_EXPRESSION_SHARED_WRITE", "VARIABLE_NOT_REGISTERED", "INVALID_VARIABLE_TARGET",
    "INVALID_NODE_REFERENCE", "JS_SCOPE_SOURCE_LIMIT_EXCEEDED", "JS_SCOPE_AST_LIMIT_EXCEEDED",
    "JS_SCOPE_FORBIDDEN_CAPABILITY", "JS_SCOPE_SYNTAX_ERROR", "JS_SCOPE_BUDGET_EXHAUSTED",
    "JS_SCOPE_RUNTIME_ERROR", "JS_SCOPE_RESULT_LIMIT_EXCEEDED", "JS_SCOPE_NON_PERSISTABLE_RESULT",
    "JS_SCOPE_IN_PLACE_WRITE_NOT_KEPT", "JS_SCOPE_UNAVAILABLE",
    // steps
    "WORKFLOW_STEPS_REQUIRED", "INVALID_STEP", "STEP_ID_REQUIRED", "RESERVED_NODE_ID",
    "DUPLICATE_NODE_ID", "NODE_ID_FAMILY_INVALID", "LEGACY_SWARM_NOT_IMPLEMENTED",
    "LEGACY_CVA_REQUIRES_EXTERNAL_CAPABILITY", "WAVE1_UNSUPPORTED_STEP_FAMILY",
    "STEP_FAMILY_NOT_AVAILABLE_IN_VERSION", "INVALID_NODE_TYPE", "NODE_TYPE_FAMILY_MISMATCH",
    "STEP_FIELD_NOT_AVAILABLE_IN_VERSION", "STEP_CONTROL_NOT_AVAILABLE_IN_VERSION",
    "STOP_HAS_SUCCESSOR", "NEXT_REQUIRED", "BRANCH_CASES_REQUIRED", "INVALID_BRANCH_CASE",
    "BRANCH_ELSE_NOT_LAST", "BRANCH_ELSE_MISSING_WARNING", "NODE_REFERENCE_NOT_FOUND",
    "STOP_NOT_FOUND_WARNING",
    // control scopes, reachability and cycles
    "INVALID_CONTROL_SCOPE", "INVALID_RETURN_TARGET",
    "RETURN_CROSSES_PARALLEL_WITHOUT_CANCELLATION", "NO_ENTRY_NODES", "IMPLICIT_DAG_CYCLE",
    "UNREACHABLE_NODE", "UNREACHABLE_NODE_WARNING",
    // human interaction policy
    "INVALID_INTERACT", "INVALID_INTERACT_DURATION", "INTERACT_TIMEOUT_CONFLICT",
    "INVALID_INTERACT_TIMEOUT_POLICY", "INTERACT_DEFAULT_DECISION_REQUIRED",
    "INVALID_INTERACT_ASSIGNEE",
    // return targets and tool declarations
    "INVALID_RETURN_TARGETS", "DUPLICATE_RETURN_TARGET", "RETURN_RESULT_TARGET_REQUIRED",
    "INVALID_TOOLS", "INVALID_TOOL_SCOPE",
    // Agent App metadata and node capsules
    "AGENT_APP_NOT_AVAILABLE_IN_VERSION", "INVALID_AGENT_APP", "INVALID_AGENT_APP_DAG_SHELL",
    "INVALID_NODE_CAPSULE", "NODE_CAPSULE_EMBEDS_DAG", "INVALID_NODE_CAPSULE_RESOURCES",
    "NODE_CAPSULE_TOOL_NOT_PERMITTED", "INVALID_NODE_CAPSULE_AGENTIC_LOOP",
    "NODE_CAPSULE_WIRING_SCHEMA_MISMATCH",
    // inline subflows
    "INVALID_SUBFLOWS", "INVALID_SUBFLOW", "INVALID_INLINE_SUBFLOW",
    // Component contracts and profile rules
    "COMPONENT_CONTRACT_REQUIRED", "COMPILED_BR_FLOW_BINDING_REQUIRED",
    "COMPILED_BR_FLOW_EXTERNAL_TARGET_FORBIDDEN", "PROFILE_EFFECT_TARGET_FORBIDDEN",
    "IDE_AGENT_SERVICES_FORBIDDEN", "IDE_AGENT_SERVICE_STEP_FORBIDDEN",
    // family fields: dispatch and control families
    "DEPENDENCY_JOIN_INVALID", "SET_TARGET_REQUIRED", "ITERATION_CONDITION_INVALID",
    "LOOP_SOURCE_WHILE_EXCLUSIVE", "INVALID_LOOP_MODE", "WHILE_LOOP_MUST_BE_SERIAL",
    "ITERATION_DEFAULT_MAX_ROUNDS_MIGRATION", "WHILE_LOOP_MAX_ITERATIONS_REQUIRED",
    "INVALID_LOOP_MAX_ITERATIONS", "LOOP_CHILDREN_REQUIRED", "LOOP_INLINE_BODY_FORBIDDEN",
    "GRAPH_PATCH_REQUIRED", "INVALID_SCORE_SOURCE", "SCORE_WEIGHTS_REQUIRED",
    "GROW_SOURCE_REQUIRED", "CHANNEL_NAME_REQUIRED", "INVALID_CHANNEL_ACTION",
    "INVALID_CHANNEL_FALLBACK", "INVALID_CHANNEL_WAIT", "INVALID_CHANNEL_TIMEOUT",
    "INVALID_TOPOLOGY_INPUT", "PAUSE_RESULT_TARGET_REQUIRED", "INVALID_PAUSE_TIMEOUT",
    "INVALID_PAUSE_SUBSCRIPTION", "INVALID_INTERACT",
    // family fields: call, artifact and subflow families
    "SERVICE_NOT_REGISTERED", "SERVICE_INPUT_REQUIRED", "TOOL_NAME_REQUIRED",
    "CALL_TARGET_NOT_REGISTERED", "CALL_INPUT_REQUIRED", "API_PATH_PARAMS_MISMATCH",
    "INVALID_LLM_MODEL", "INVALID_LLM_OUTPUT_CONFIG", "INVALID_LLM_OUTPUT_FORMAT",
    "LLM_SCHEMA_EXCLUSIVE", "LLM_SCHEMA_NOT_REGISTERED", "ARTIFACT_SOURCE_REQUIRED",
    "ARTIFACT_ROUTE_REQUIRED", "FILE_SOURCE_OUTSIDE_REGISTRY", "WRITE_TARGET_REQUIRED",
    "FILE_TARGET_OUTSIDE_ARTIFACTS", "CHILD_WORKFLOW_REFERENCE_REQUIRED", "SUBFLOW_NOT_FOUND",
    "SUBPROCESS_TOOL_DEFINITION_WIRE_UNSUPPORTED",
    // flow-host step checks
    "FLOW_HOST_EXPRESSION_THROW_NOT_PORTED",
    // tools of calling steps, reached through the family checks
    "INVALID_TOOLS"};

// Listed in the table but out of reach: only Swarm and CVA lack an engine family, and each has
// its own code.
const std::set<std::string> kUnreachableCodes = {"WAVE1_UNSUPPORTED_STEP_FAMILY"};

TEST(DiagnosticCodes, EveryTableCodeIsReachedAndNoOtherIsEmitted) {
  std::set<std::string> emitted;
  std::size_t rows = 0;
  for (const auto& table : check_table::tables()) {
    for (const check_table::Row& row : table()) {
      ++rows;
      for (const auto& finding : row.produce()) {
        EXPECT_TRUE(kTableCodes.contains(finding.code))
            << row.name << " emits " << finding.code << ", which no table lists";
        emitted.insert(finding.code);
      }
    }
  }
  EXPECT_GT(rows, 80u);
  for (const std::string& code : kTableCodes) {
    if (!kUnreachableCodes.contains(code)) {
      EXPECT_TRUE(emitted.contains(code)) << code << " is reached by no row";
    }
  }
}

}  // namespace
}  // namespace workflow_engine::validation
