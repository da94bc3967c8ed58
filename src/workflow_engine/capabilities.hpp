#pragma once
// Engine capabilities in one vocabulary of dotted names: the manifest this build of the engine
// gives of itself, the step type names it runs, and the capabilities one frozen definition
// needs. The two lists are produced independently. Pure; any thread; every call builds a fresh
// value.

#include <string>
#include <string_view>
#include <vector>

#include "workflow_engine/definition.hpp"
#include "workflow_protocol/model/capability.hpp"

namespace workflow_engine::capabilities {

inline constexpr std::string_view kReleaseVersion = "0.1.0";
inline constexpr std::string_view kSpecVersion = "4.2";
inline constexpr std::string_view kStateSchemaVersion = "br.workflow.wave1.engine-state.v3";
inline constexpr std::string_view kExpressionSemanticsVersion = "br.workflow.expression.js41.v1";
inline constexpr std::string_view kEventSchemaVersion = "br.workflow.wave1.engine-event.v1";
inline constexpr std::string_view kCanonicalization = "RFC8785";
inline constexpr std::string_view kDigestAlgorithm = "SHA-256";
inline constexpr std::string_view kControlNamespace = "br.workflow.state-manager.control";
inline constexpr std::string_view kControlSchemaVersion = "1.0.0";

// The engine's manifest: versions, profiles, the 67 capability names, the step types, the
// expression languages, feature flags, legacy dispositions and the control extension.
[[nodiscard]] workflow_protocol::model::EngineCapabilityManifest capabilities_wave1();

// The step type names that have an engine family, sorted by bytes without duplicates.
[[nodiscard]] std::vector<std::string> supported_step_types();

// The capability names one definition needs, sorted by bytes without duplicates: its version,
// profile and expression languages, and what each step's family and members ask for. `steps`
// are the normalized steps in any order.
[[nodiscard]] std::vector<std::string> required_capabilities(
    std::string_view source_version,
    std::string_view profile,
    const std::vector<definition::Wave1StepIr>& steps,
    bool uses_js_scope);

}  // namespace workflow_engine::capabilities
