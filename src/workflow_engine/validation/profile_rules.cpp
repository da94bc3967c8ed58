#include "workflow_engine/validation/profile_rules.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "workflow_engine/call_contract.hpp"
#include "workflow_engine/json_access.hpp"
#include "workflow_engine/validation/expression_checks.hpp"
#include "workflow_engine/validation/registry.hpp"
#include "workflow_engine/validation/version.hpp"

namespace workflow_engine::validation {

namespace {

using nlohmann::json;

// The families whose steps call a target other than a Service.
constexpr std::array<Wave1StepFamily, 8> kExternalTargets = {
    Wave1StepFamily::Api,   Wave1StepFamily::Component, Wave1StepFamily::Tool,
    Wave1StepFamily::Llm,   Wave1StepFamily::Actor,     Wave1StepFamily::Download,
    Wave1StepFamily::Unzip, Wave1StepFamily::Write};
constexpr std::array<std::string_view, 3> kCompiledBindingMembers = {"projectId", "buildDigest",
                                                                     "artifactDigest"};

bool is_external_target(Wave1StepFamily family) {
  return std::find(kExternalTargets.begin(), kExternalTargets.end(), family) !=
         kExternalTargets.end();
}

void report_node(Diagnostics& diagnostics,
                 std::string_view code,
                 std::string message,
                 const std::string& id) {
  diagnostics.push_back(InternalDiagnostic::error(code, std::move(message), "steps." + id, id));
}

void compiled_flow_rule(const json* bindings, const StepFamilies& families, Diagnostics& diagnostics) {
  bool bound = false;
  if (bindings != nullptr) {
    const json* compiled = json_access::member(*bindings, "compiledVeZezo");
    const json& record = compiled != nullptr ? *compiled : *bindings;
    bound = std::all_of(kCompiledBindingMembers.begin(), kCompiledBindingMembers.end(),
                        [&record](std::string_view key) {
                          const json* value = json_access::member(record, key);
                          return value != nullptr && value->is_string();
                        });
  }
  if (!bound) {
    diagnostics.push_back(InternalDiagnostic::error(
        profile_code::kCompiledBindingRequired, std::string(profile_text::kCompiledBindingRequired),
        "documentBindings.compiledVeZezo"));
  }
  for (const auto& [id, family] : families) {
    if (is_external_target(family)) {
      report_node(diagnostics, profile_code::kCompiledExternalTarget,
                  fmt::format(profile_text::kCompiledExternalTarget, id), id);
    }
  }
}

// True when `gate` is "human" or an object whose "type" is "human".
bool human_gate(const json& gate) {
  if (gate.is_string()) {
    return gate.get_ref<const std::string&>() == "human";
  }
  const json* type = json_access::member(gate, "type");
  return type != nullptr && type->is_string() && type->get_ref<const std::string&>() == "human";
}

// The first step of `root` that is an object whose "id" is `id`, or null.
const json* step_with_id(const json& root, std::string_view id) {
  const json* steps = json_access::member(root, "steps");
  if (steps == nullptr || !steps->is_array()) {
    return nullptr;
  }
  for (const json& step : *steps) {
    const json* step_id = json_access::member(step, "id");
    if (step_id != nullptr && step_id->is_string() && step_id->get_ref<const std::string&>() == id) {
      return &step;
    }
  }
  return nullptr;
}

void approval_core_rule(const json& root,
                        std::string_view version,
                        const StepFamilies& families,
                        Diagnostics& diagnostics) {
  for (const auto& [id, family] : families) {
    bool forbidden = is_external_target(family);
    if (family == Wave1StepFamily::Review) {
      if (const json* step = step_with_id(root, id)) {
        const json* gate = json_access::member(*step, "gate");
        if (gate == nullptr) {
          gate = json_access::member(*step, "acceptance");
        }
        forbidden = gate != nullptr ? !human_gate(*gate) : version != "4.1";
      }
    }
    if (forbidden) {
      report_node(diagnostics, profile_code::kEffectTargetForbidden,
                  fmt::format(profile_text::kEffectTargetForbidden, id), id);
    }
  }
}

void ide_agent_rule(const RegistryNames& registry, const StepFamilies& families, Diagnostics& diagnostics) {
  if (!registry.services.empty()) {
    diagnostics.push_back(InternalDiagnostic::error(profile_code::kIdeAgentServices,
                                                    std::string(profile_text::kIdeAgentServices),
                                                    "registry.services"));
  }
  for (const auto& [id, family] : families) {
    if (family == Wave1StepFamily::Service) {
      report_node(diagnostics, profile_code::kIdeAgentServiceStep,
                  fmt::format(profile_text::kIdeAgentServiceStep, id), id);
    }
  }
}

}  // namespace

void validate_component_contracts(const json& root,
                                  const json* bindings,
                                  const StepFamilies& step_families,
                                  Diagnostics& diagnostics) {
  const json* steps = json_access::member(root, "steps");
  if (steps == nullptr || !steps->is_array()) {
    return;
  }
  for (const json& step : *steps) {
    if (!step.is_object() || step.empty()) {
      continue;
    }
    const json* id = json_access::member(step, "id");
    if (id == nullptr || !id->is_string()) {
      continue;
    }
    const std::string& node = id->get_ref<const std::string&>();
    const auto family = step_families.find(node);
    if (family == step_families.end() || family->second != Wave1StepFamily::Component) {
      continue;
    }
    const std::string_view target = call_contract::component_target(node);
    const std::string operation = call_contract::component_operation(step);
    if (!call_contract::bound_target_contract(bindings, target, operation)) {
      report_node(diagnostics, profile_code::kComponentContractRequired,
                  fmt::format(profile_text::kComponentContractRequired, node, target, operation),
                  node);
    }
  }
}

void validate_profile_rules(const json& root,
                            const json* bindings,
                            std::string_view version,
                            std::string_view profile,
                            const RegistryNames& registry,
                            const StepFamilies& step_families,
                            Diagnostics& diagnostics) {
  if (profile == kProfileCompiledBrFlow) {
    compiled_flow_rule(bindings, step_families, diagnostics);
  } else if (profile == kProfileApprovalCore) {
    approval_core_rule(root, version, step_families, diagnostics);
  } else if (profile == kProfileIdeAgent) {
    ide_agent_rule(registry, step_families, diagnostics);
  }
}

void apply_js_scope_rule(std::string_view profile,
                         std::set<std::string>& expression_language_set,
                         Diagnostics& diagnostics) {
  if ((profile != kProfileIdeAgent && profile != kProfileKilnworksDag) ||
      expression_language_set.empty()) {
    return;
  }
  diagnostics.push_back(InternalDiagnostic::error(
      code::kProfileJsScopeForbidden,
      fmt::format(expression_text::kProfileJsScopeForbidden, profile), "steps"));
  expression_language_set.clear();
}

}  // namespace workflow_engine::validation
