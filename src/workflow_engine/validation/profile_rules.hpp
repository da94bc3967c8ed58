#pragma once
// The rules that need the whole checked document: Component steps need a call contract frozen in
// the run's bindings (every profile), and the restricted profiles "compiled-br-flow",
// "approval-core", "ide-agent" and "kilnworks-dag" limit which targets a flow may reach and
// which expressions it may hold. Pure apart from the diagnostics (and the expression language
// set) they change; any thread.

#include <map>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "workflow_engine/validation/diagnostic.hpp"
#include "workflow_engine/validation/step_family.hpp"

namespace workflow_engine::validation {

struct RegistryNames;

namespace profile_text {
inline constexpr std::string_view kComponentContractRequired =
    "Component node `{}` requires a frozen `{}`/`{}` inputsSchema, outputsSchema, and errorSchema "
    "binding";  // id, target, operation
inline constexpr std::string_view kCompiledBindingRequired =
    "compiled-br-flow requires frozen projectId, buildDigest, and artifactDigest bindings";
inline constexpr std::string_view kCompiledExternalTarget =
    "compiled-br-flow node `{}` must resolve only to a frozen current-project Service/Query";  // id
inline constexpr std::string_view kEffectTargetForbidden =
    "approval-core node `{}` may not dispatch a non-SERVICE Effect";  // id
inline constexpr std::string_view kIdeAgentServices =
    "ide-agent requires registry.services to be empty";
inline constexpr std::string_view kIdeAgentServiceStep = "ide-agent forbids Service node `{}`";  // id
}  // namespace profile_text

namespace profile_code {
inline constexpr std::string_view kComponentContractRequired = "COMPONENT_CONTRACT_REQUIRED";
inline constexpr std::string_view kCompiledBindingRequired = "COMPILED_BR_FLOW_BINDING_REQUIRED";
inline constexpr std::string_view kCompiledExternalTarget =
    "COMPILED_BR_FLOW_EXTERNAL_TARGET_FORBIDDEN";
inline constexpr std::string_view kEffectTargetForbidden = "PROFILE_EFFECT_TARGET_FORBIDDEN";
inline constexpr std::string_view kIdeAgentServices = "IDE_AGENT_SERVICES_FORBIDDEN";
inline constexpr std::string_view kIdeAgentServiceStep = "IDE_AGENT_SERVICE_STEP_FORBIDDEN";
}  // namespace profile_code

using StepFamilies = std::map<std::string, Wave1StepFamily>;

// Reports every Component step of `root` (in array order) for which `bindings` (null: absent)
// bind no call contract.
void validate_component_contracts(const nlohmann::json& root,
                                  const nlohmann::json* bindings,
                                  const StepFamilies& step_families,
                                  Diagnostics& diagnostics);

// The rule of the effective `profile`, when it has one: compiled-flow bindings and external
// targets, approval-core effects and human gates, ide-agent services.
void validate_profile_rules(const nlohmann::json& root,
                            const nlohmann::json* bindings,
                            std::string_view version,
                            std::string_view profile,
                            const RegistryNames& registry,
                            const StepFamilies& step_families,
                            Diagnostics& diagnostics);

// Under "ide-agent" and "kilnworks-dag", a non-empty `expression_language_set` is reported once
// and emptied, so no js-scope source reaches normalization.
void apply_js_scope_rule(std::string_view profile,
                         std::set<std::string>& expression_language_set,
                         Diagnostics& diagnostics);

}  // namespace workflow_engine::validation
