#pragma once
// Agent App metadata: the document's "app" shell (permitted tools, DAG shell surface) and the
// "capsule" of individual steps (contract, resources, tools, agentic loop). The engine does not
// run this metadata; the checks make sure a shell built from the document can rely on it. Pure
// apart from the diagnostics they append; any thread.

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "workflow_engine/validation/diagnostic.hpp"

namespace workflow_engine::validation {

namespace agent_app_text {
inline constexpr std::string_view kNotAvailable =
    "Agent App Shell/Capsule metadata requires Workflow 4.1 or later";
inline constexpr std::string_view kAppNotObject = "app must be an object";
inline constexpr std::string_view kPermissionTools =
    "app.permissions.tools must be an array of strings";
inline constexpr std::string_view kDagShellInvalid =
    "dagShell requires schemaVersion, object props/params, and canonical Event Panel events";
inline constexpr std::string_view kDagShellRequired = "Agent App requires app.surface.dagShell";
inline constexpr std::string_view kCapsuleNotObject = "capsule must be an object";
inline constexpr std::string_view kCapsuleForm =
    "capsule requires br.wendlix.node-capsule.v1 and canonical Event Panel events";
inline constexpr std::string_view kEmbedsDag =
    "capsule may not embed `{}`; promote it to an external Subflow";  // key
inline constexpr std::string_view kResources =
    "capsule skills must be inline {name,content} values; skillRefs are not defined";
inline constexpr std::string_view kToolDeclaration =
    "capsule tool declarations must be arrays of strings";
inline constexpr std::string_view kToolNotPermitted =
    "capsule tool `{}` is not present in app.permissions.tools";  // tool
inline constexpr std::string_view kAgenticLoop =
    "enabled agenticLoop requires maxIterations in 1..=100";
inline constexpr std::string_view kWiringMismatch =
    "node `{}` {} wiring does not satisfy capsule {} schema";  // id, wire, schema
}  // namespace agent_app_text

namespace agent_app_code {
inline constexpr std::string_view kNotAvailableInVersion = "AGENT_APP_NOT_AVAILABLE_IN_VERSION";
inline constexpr std::string_view kInvalidAgentApp = "INVALID_AGENT_APP";
inline constexpr std::string_view kInvalidDagShell = "INVALID_AGENT_APP_DAG_SHELL";
inline constexpr std::string_view kInvalidNodeCapsule = "INVALID_NODE_CAPSULE";
inline constexpr std::string_view kEmbedsDag = "NODE_CAPSULE_EMBEDS_DAG";
inline constexpr std::string_view kInvalidResources = "INVALID_NODE_CAPSULE_RESOURCES";
inline constexpr std::string_view kToolNotPermitted = "NODE_CAPSULE_TOOL_NOT_PERMITTED";
inline constexpr std::string_view kInvalidAgenticLoop = "INVALID_NODE_CAPSULE_AGENTIC_LOOP";
inline constexpr std::string_view kWiringMismatch = "NODE_CAPSULE_WIRING_SCHEMA_MISMATCH";
}  // namespace agent_app_code

// True for an object whose "kind" is "eventPanel", whose "events" is an array, and which has no
// member "br". `value` may be null (absent).
[[nodiscard]] bool canonical_event_panel(const nlohmann::json* value);

// Checks the "app" member of `root` and the capsules of its steps for the effective `version`
// and `profile`. The caller runs it only when `root` has "app".
void validate_agent_app(const nlohmann::json& root,
                        std::string_view version,
                        std::string_view profile,
                        Diagnostics& diagnostics);

}  // namespace workflow_engine::validation
