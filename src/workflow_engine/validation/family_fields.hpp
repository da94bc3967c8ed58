#pragma once
// The fields each step family has of its own: a Loop's children and iteration source, a Pause's
// result target, a Channel's name, a call step's registry binding and input, an artifact step's
// source and routes, a Subflow's child reference, and the dependency join a Noop may declare.
// `validate_family_fields` runs once per step with the family the step checks resolved; it only
// appends findings. Pure; any thread.

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "workflow_engine/validation/diagnostic.hpp"
#include "workflow_engine/validation/registry.hpp"
#include "workflow_engine/validation/step_family.hpp"

namespace workflow_engine::validation {

namespace code {
// Dispatch and control families.
inline constexpr std::string_view kDependencyJoinInvalid = "DEPENDENCY_JOIN_INVALID";
inline constexpr std::string_view kSetTargetRequired = "SET_TARGET_REQUIRED";
inline constexpr std::string_view kIterationConditionInvalid = "ITERATION_CONDITION_INVALID";
inline constexpr std::string_view kLoopSourceWhileExclusive = "LOOP_SOURCE_WHILE_EXCLUSIVE";
inline constexpr std::string_view kInvalidLoopMode = "INVALID_LOOP_MODE";
inline constexpr std::string_view kWhileLoopMustBeSerial = "WHILE_LOOP_MUST_BE_SERIAL";
inline constexpr std::string_view kWhileLoopMaxIterationsRequired =
    "WHILE_LOOP_MAX_ITERATIONS_REQUIRED";
inline constexpr std::string_view kInvalidLoopMaxIterations = "INVALID_LOOP_MAX_ITERATIONS";
inline constexpr std::string_view kLoopChildrenRequired = "LOOP_CHILDREN_REQUIRED";
inline constexpr std::string_view kLoopInlineBodyForbidden = "LOOP_INLINE_BODY_FORBIDDEN";
inline constexpr std::string_view kGraphPatchRequired = "GRAPH_PATCH_REQUIRED";
inline constexpr std::string_view kInvalidScoreSource = "INVALID_SCORE_SOURCE";
inline constexpr std::string_view kScoreWeightsRequired = "SCORE_WEIGHTS_REQUIRED";
inline constexpr std::string_view kGrowSourceRequired = "GROW_SOURCE_REQUIRED";
inline constexpr std::string_view kChannelNameRequired = "CHANNEL_NAME_REQUIRED";
inline constexpr std::string_view kInvalidChannelAction = "INVALID_CHANNEL_ACTION";
inline constexpr std::string_view kInvalidChannelFallback = "INVALID_CHANNEL_FALLBACK";
inline constexpr std::string_view kInvalidChannelWait = "INVALID_CHANNEL_WAIT";
inline constexpr std::string_view kInvalidChannelTimeout = "INVALID_CHANNEL_TIMEOUT";
inline constexpr std::string_view kInvalidTopologyInput = "INVALID_TOPOLOGY_INPUT";
inline constexpr std::string_view kPauseResultTargetRequired = "PAUSE_RESULT_TARGET_REQUIRED";
inline constexpr std::string_view kInvalidPauseTimeout = "INVALID_PAUSE_TIMEOUT";
inline constexpr std::string_view kInvalidPauseSubscription = "INVALID_PAUSE_SUBSCRIPTION";
// Call, artifact and subflow families.
inline constexpr std::string_view kServiceNotRegistered = "SERVICE_NOT_REGISTERED";
inline constexpr std::string_view kServiceInputRequired = "SERVICE_INPUT_REQUIRED";
inline constexpr std::string_view kToolNameRequired = "TOOL_NAME_REQUIRED";
inline constexpr std::string_view kCallTargetNotRegistered = "CALL_TARGET_NOT_REGISTERED";
inline constexpr std::string_view kCallInputRequired = "CALL_INPUT_REQUIRED";
inline constexpr std::string_view kApiPathParamsMismatch = "API_PATH_PARAMS_MISMATCH";
inline constexpr std::string_view kInvalidLlmModel = "INVALID_LLM_MODEL";
inline constexpr std::string_view kInvalidLlmOutputConfig = "INVALID_LLM_OUTPUT_CONFIG";
inline constexpr std::string_view kInvalidLlmOutputFormat = "INVALID_LLM_OUTPUT_FORMAT";
inline constexpr std::string_view kLlmSchemaExclusive = "LLM_SCHEMA_EXCLUSIVE";
inline constexpr std::string_view kLlmSchemaNotRegistered = "LLM_SCHEMA_NOT_REGISTERED";
inline constexpr std::string_view kArtifactSourceRequired = "ARTIFACT_SOURCE_REQUIRED";
inline constexpr std::string_view kArtifactRouteRequired = "ARTIFACT_ROUTE_REQUIRED";
inline constexpr std::string_view kFileSourceOutsideRegistry = "FILE_SOURCE_OUTSIDE_REGISTRY";
inline constexpr std::string_view kWriteTargetRequired = "WRITE_TARGET_REQUIRED";
inline constexpr std::string_view kFileTargetOutsideArtifacts = "FILE_TARGET_OUTSIDE_ARTIFACTS";
inline constexpr std::string_view kChildWorkflowReferenceRequired =
    "CHILD_WORKFLOW_REFERENCE_REQUIRED";
inline constexpr std::string_view kSubflowNotFound = "SUBFLOW_NOT_FOUND";
inline constexpr std::string_view kSubprocessToolDefinitionWireUnsupported =
    "SUBPROCESS_TOOL_DEFINITION_WIRE_UNSUPPORTED";
}  // namespace code

// Messages; "{}" takes, in order, the placeholders named.
namespace family_text {
inline constexpr std::string_view kDependencyJoinInvalid =
    "node `{}`: Invalid dependency join: {}";  // id, reason
inline constexpr std::string_view kDependencyJoinRequiresNoop = "dependencyJoin requires Noop";
inline constexpr std::string_view kSetTargetRequired =
    "Set node `{}` must declare a variable target";  // id
inline constexpr std::string_view kIterationConditionInvalid =
    "Iteration node `{}` must declare exactly one of source, while, or until";  // id
inline constexpr std::string_view kLoopSourceWhileExclusive =
    "Loop node `{}` must declare exactly one of source or while";  // id
inline constexpr std::string_view kInvalidLoopMode =
    "Loop node `{}` mode must be serial or parallel";  // id
inline constexpr std::string_view kWhileLoopMustBeSerial =
    "while Loop node `{}` must use serial mode";  // id
inline constexpr std::string_view kIterationDefaultMaxRounds =
    "Iteration node `{}` uses the 4.1 compatibility default maxRounds:5";  // id
inline constexpr std::string_view kWhileLoopMaxIterationsRequired =
    "while Loop node `{}` requires integer maxIterations >= 1";  // id
inline constexpr std::string_view kInvalidLoopMaxIterations =
    "Loop node `{}` maxIterations must be an integer >= 1";  // id
inline constexpr std::string_view kLoopChildrenRequired =
    "Loop node `{}` must declare at least one child entry";  // id
inline constexpr std::string_view kLoopInlineBodyForbidden =
    "Loop node `{}` must use top-level children, not `{}`";  // id, key
inline constexpr std::string_view kGraphPatchRequired =
    "GraphPatch node `{}` requires patch operations";  // id
inline constexpr std::string_view kInvalidScoreSource =
    "Score node `{}` must declare exactly one of path, candidates, or node";  // id
inline constexpr std::string_view kScoreWeightsRequired =
    "Score node `{}` requires object weights";  // id
inline constexpr std::string_view kGrowSourceRequired =
    "Grow node `{}` requires candidates or context.gaps";  // id
inline constexpr std::string_view kChannelNameRequired =
    "Channel node `{}` requires channel or name";  // id
inline constexpr std::string_view kInvalidChannelAction =
    "Channel node `{}` has unsupported action `{}`";  // id, action
inline constexpr std::string_view kInvalidChannelFallback =
    "Channel node `{}` must use `fallback`, not `default`";  // id
inline constexpr std::string_view kInvalidChannelWait =
    "Channel node `{}` may use wait only with recv";  // id
inline constexpr std::string_view kInvalidChannelTimeout =
    "Channel node `{}` maxWaitMs must be a non-negative integer";  // id
inline constexpr std::string_view kInvalidTopologyInput =
    "Topology node `{}` action `{}` requires `{}`";  // id, action, key
inline constexpr std::string_view kPauseResultTargetRequired =
    "Pause node `{}` must declare resumeResultTarget";  // id
inline constexpr std::string_view kInvalidPauseTimeout =
    "Pause node `{}` timeout must contain sec > 0 and a string on route";  // id
inline constexpr std::string_view kInvalidPauseSubscription =
    "Pause node `{}` subscription requires a non-empty topicReference and object "
    "cursor/cancellation policies";  // id
inline constexpr std::string_view kInvalidInteract =
    "Review node `{}` with a verifier gate cannot declare interact";  // id

inline constexpr std::string_view kServiceNotRegistered =
    "Service node `{}` has no registry.services declaration for `{}`";  // id, name
inline constexpr std::string_view kServiceInputRequired =
    "Service node `{}` must declare `in` as an object";  // id
inline constexpr std::string_view kToolNameRequired =
    "Tool node `{}` requires tool or toolName";  // id
inline constexpr std::string_view kCallTargetNotRegistered =
    "{} node `{}` has no matching Registry binding";  // family, id
inline constexpr std::string_view kCallInputRequired =
    "{} node `{}` requires object in/input";  // family, id
inline constexpr std::string_view kApiPathParamsMismatch =
    "API node `{}` pathParams do not match URL placeholders (missing: {}; undeclared: {})";
inline constexpr std::string_view kInvalidLlmModel =
    "LLM node `{}` has an invalid model selector";  // id
inline constexpr std::string_view kInvalidLlmOutputConfig =
    "LLM node `{}` output_config must contain object format";  // id
inline constexpr std::string_view kInvalidLlmOutputFormat =
    "LLM node `{}` has unsupported output format type";  // id
inline constexpr std::string_view kLlmSchemaExclusive =
    "LLM node `{}` json_schema format requires exactly one of schema or schemaRef";  // id
inline constexpr std::string_view kLlmSchemaNotRegistered =
    "LLM node `{}` schemaRef `{}` is absent from registry.schemas";  // id, schemaRef
inline constexpr std::string_view kArtifactSourceRequired =
    "artifact node `{}` requires source";  // id
inline constexpr std::string_view kArtifactRouteRequired =
    "artifact node `{}` requires routeByExt or Download defaultDir";  // id
inline constexpr std::string_view kFileSourceOutsideRegistry =
    "artifact node `{}` source `{}` is not declared by registry.files";  // id, source
inline constexpr std::string_view kWriteTargetRequired =
    "Write node `{}` requires an Artifact target";  // id
inline constexpr std::string_view kFileTargetOutsideArtifacts =
    "Write node `{}` target `{}` is outside registry.files.artifacts";  // id, target
inline constexpr std::string_view kChildWorkflowReferenceRequired =
    "Subflow node `{}` requires a child workflow reference";  // id
inline constexpr std::string_view kSubflowNotFound =
    "Subflow node `{}` references missing inline subflow `{}`";  // id, subflow
inline constexpr std::string_view kSubprocessToolDefinitionWireUnsupported =
    "Subflow node `{}` object tool declarations cannot be represented by requestedTools";  // id
}  // namespace family_text

// Tests the fields of `family` on `step` (whose id is `id`) for a document of `version` (the
// version text as written), appending findings to `diagnostics` in the order of the rules.
void validate_family_fields(std::string_view id,
                            const nlohmann::json& step,
                            Wave1StepFamily family,
                            std::string_view version,
                            const RegistryNames& registry,
                            Diagnostics& diagnostics);

// True for a local name: "_" and then one or more ASCII letters, digits or "_".
[[nodiscard]] bool is_local_target(std::string_view text);

namespace detail {
// The call, artifact and subflow families' rules (Service, API, Component, Tool, LLM, Actor,
// Download, Unzip, Write, Subflow); the other families give nothing.
void validate_call_family_fields(std::string_view id,
                                 const nlohmann::json& step,
                                 Wave1StepFamily family,
                                 const RegistryNames& registry,
                                 Diagnostics& diagnostics);
}  // namespace detail

}  // namespace workflow_engine::validation
