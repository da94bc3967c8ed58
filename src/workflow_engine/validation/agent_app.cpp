#include "workflow_engine/validation/agent_app.hpp"

#include <array>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "workflow_engine/json_access.hpp"
#include "workflow_engine/validation/version.hpp"

namespace workflow_engine::validation {

namespace {

using nlohmann::json;

constexpr std::string_view kDagShellSchema = "br.wendlix.dag-shell.v1";
constexpr std::string_view kCapsuleSchema = "br.wendlix.node-capsule.v1";
constexpr std::array<std::string_view, 5> kEmbeddedGraphKeys = {"steps", "children", "workflow",
                                                                "dag", "workflowRun"};

// The three tool declarations of a capsule, each a path of member names.
struct ToolDeclaration {
  std::string_view text;
  std::array<std::string_view, 3> names;
  std::size_t size;
};
constexpr std::array<ToolDeclaration, 3> kToolDeclarations = {{
    {"resources.tools", {"resources", "tools", ""}, 2},
    {"contract.toolScope.allow", {"contract", "toolScope", "allow"}, 3},
    {"llmRuntime.agenticLoop.tools", {"llmRuntime", "agenticLoop", "tools"}, 3},
}};

bool is_string_member(const json& object, std::string_view key, std::string_view expected) {
  const json* value = json_access::member(object, key);
  return value != nullptr && value->is_string() &&
         value->get_ref<const std::string&>() == expected;
}

bool is_string_array(const json& value) {
  if (!value.is_array()) {
    return false;
  }
  for (const json& item : value) {
    if (!item.is_string()) {
      return false;
    }
  }
  return true;
}

void add_strings(const json& array, std::set<std::string>& out) {
  for (const json& item : array) {
    if (item.is_string()) {
      out.insert(item.get<std::string>());
    }
  }
}

bool valid_dag_shell(const json& shell) {
  const json* props = json_access::member(shell, "props");
  const json* params = json_access::member(shell, "params");
  return is_string_member(shell, "schemaVersion", kDagShellSchema) && props != nullptr &&
         props->is_object() && params != nullptr && params->is_object() &&
         canonical_event_panel(json_access::member(shell, "logic"));
}

// A JSON number, finite and without a fractional part, from 1 to 100.
bool valid_max_iterations(const json* value) {
  if (value == nullptr) {
    return false;
  }
  if (value->is_number_unsigned()) {
    const auto v = value->get<std::uint64_t>();
    return v >= 1 && v <= 100;
  }
  if (value->is_number_integer()) {
    const auto v = value->get<std::int64_t>();
    return v >= 1 && v <= 100;
  }
  if (value->is_number_float()) {
    const double v = value->get<double>();
    return std::isfinite(v) && std::trunc(v) == v && v >= 1 && v <= 100;
  }
  return false;
}

struct Wiring {
  std::string_view wire;
  std::string_view schema;
};
constexpr std::array<Wiring, 2> kWirings = {{{"in", "inputs"}, {"out", "outputs"}}};

bool wiring_mismatches(const json& step, const json& capsule, const Wiring& wiring) {
  std::vector<std::string_view> wired;
  if (const json* w = json_access::object_member(step, wiring.wire)) {
    for (const auto& item : w->items()) {
      wired.emplace_back(item.key());
    }
  }
  const json* schema = nullptr;
  if (const json* contract = json_access::object_member(capsule, "contract")) {
    if (const json* s = json_access::object_member(*contract, "schema")) {
      schema = json_access::member(*s, wiring.schema);
    }
  }
  if (schema == nullptr) {
    return false;
  }
  const auto is_wired = [&wired](std::string_view name) {
    for (std::string_view w : wired) {
      if (w == name) {
        return true;
      }
    }
    return false;
  };
  if (const json* required = json_access::member(*schema, "required"); required != nullptr && required->is_array()) {
    for (const json& name : *required) {
      if (name.is_string() && !is_wired(name.get_ref<const std::string&>())) {
        return true;
      }
    }
  }
  const json* closed = json_access::member(*schema, "additionalProperties");
  if (closed == nullptr || !closed->is_boolean() || closed->get<bool>()) {
    return false;
  }
  const json* properties = nullptr;
  if (const json* p = json_access::member(*schema, "properties")) {
    properties = p->is_object() ? p : nullptr;
  } else if (schema->is_object()) {
    properties = schema;
  }
  for (std::string_view name : wired) {
    if (properties == nullptr || !properties->contains(name)) {
      return true;
    }
  }
  return false;
}

void validate_capsule(const json& step,
                      const json& capsule,
                      const std::string& id,
                      const std::set<std::string>& permitted,
                      Diagnostics& diagnostics) {
  const std::string path = "steps." + id + ".capsule";
  const auto report = [&](std::string_view code, std::string message, std::string at) {
    diagnostics.push_back(InternalDiagnostic::error(code, std::move(message), std::move(at), id));
  };
  if (!capsule.is_object()) {
    report(agent_app_code::kInvalidNodeCapsule, std::string(agent_app_text::kCapsuleNotObject),
           path);
    return;
  }
  if (!is_string_member(capsule, "schemaVersion", kCapsuleSchema) ||
      !canonical_event_panel(json_access::member(capsule, "logic"))) {
    report(agent_app_code::kInvalidNodeCapsule, std::string(agent_app_text::kCapsuleForm), path);
  }
  for (std::string_view key : kEmbeddedGraphKeys) {
    if (capsule.contains(key)) {
      report(agent_app_code::kEmbedsDag, fmt::format(agent_app_text::kEmbedsDag, key),
             path + "." + std::string(key));
    }
  }
  if (const json* resources = json_access::object_member(capsule, "resources")) {
    bool bad = resources->contains("skillRefs");
    if (const json* skills = json_access::member(*resources, "skills"); skills != nullptr) {
      if (!skills->is_array()) {
        bad = true;
      } else {
        for (const json& skill : *skills) {
          const json* name = json_access::member(skill, "name");
          const json* content = json_access::member(skill, "content");
          if (!skill.is_object() || name == nullptr || !name->is_string() || content == nullptr ||
              !content->is_string()) {
            bad = true;
          }
        }
      }
    }
    if (bad) {
      report(agent_app_code::kInvalidResources, std::string(agent_app_text::kResources),
             path + ".resources.skills");
    }
  }
  std::set<std::string> tools;
  for (const ToolDeclaration& declaration : kToolDeclarations) {
    const json* value = &capsule;
    for (std::size_t i = 0; i < declaration.size && value != nullptr; ++i) {
      value = value->is_object() ? json_access::member(*value, declaration.names[i]) : nullptr;
    }
    if (value == nullptr) {
      continue;
    }
    if (!is_string_array(*value)) {
      report(agent_app_code::kInvalidNodeCapsule, std::string(agent_app_text::kToolDeclaration),
             path + "." + std::string(declaration.text));
    }
    if (value->is_array()) {
      add_strings(*value, tools);
    }
  }
  for (const std::string& tool : tools) {
    if (!permitted.contains(tool)) {
      report(agent_app_code::kToolNotPermitted, fmt::format(agent_app_text::kToolNotPermitted, tool),
             path);
    }
  }
  if (const json* runtime = json_access::object_member(capsule, "llmRuntime")) {
    if (const json* loop = json_access::object_member(*runtime, "agenticLoop")) {
      const json* enabled = json_access::member(*loop, "enabled");
      if (enabled != nullptr && enabled->is_boolean() && enabled->get<bool>() &&
          !valid_max_iterations(json_access::member(*loop, "maxIterations"))) {
        report(agent_app_code::kInvalidAgenticLoop, std::string(agent_app_text::kAgenticLoop),
               path + ".llmRuntime.agenticLoop.maxIterations");
      }
    }
  }
  for (const Wiring& wiring : kWirings) {
    if (wiring_mismatches(step, capsule, wiring)) {
      report(agent_app_code::kWiringMismatch,
             fmt::format(agent_app_text::kWiringMismatch, id, wiring.wire, wiring.schema),
             "steps." + id + "." + std::string(wiring.wire));
    }
  }
}

}  // namespace

bool canonical_event_panel(const json* value) {
  if (value == nullptr || !value->is_object()) {
    return false;
  }
  const json* events = json_access::member(*value, "events");
  return is_string_member(*value, "kind", "eventPanel") && events != nullptr &&
         events->is_array() && !value->contains("br");
}

void validate_agent_app(const json& root,
                        std::string_view version,
                        std::string_view profile,
                        Diagnostics& diagnostics) {
  const json* app = json_access::member(root, "app");
  if (app == nullptr) {
    return;
  }
  const auto parsed = WorkflowVersion::parse(version);
  if (!parsed || *parsed < WorkflowVersion{4, 1}) {
    diagnostics.push_back(InternalDiagnostic::error(
        agent_app_code::kNotAvailableInVersion, std::string(agent_app_text::kNotAvailable), "app"));
    return;
  }
  if (!app->is_object()) {
    diagnostics.push_back(InternalDiagnostic::error(
        agent_app_code::kInvalidAgentApp, std::string(agent_app_text::kAppNotObject), "app"));
    return;
  }
  std::set<std::string> permitted;
  if (const json* permissions = json_access::object_member(*app, "permissions")) {
    if (const json* tools = json_access::member(*permissions, "tools")) {
      if (!is_string_array(*tools)) {
        diagnostics.push_back(InternalDiagnostic::error(agent_app_code::kInvalidAgentApp,
                                                        std::string(agent_app_text::kPermissionTools),
                                                        "app.permissions.tools"));
      }
      if (tools->is_array()) {
        add_strings(*tools, permitted);
      }
    }
  }
  const bool flow_host = profile == kProfileFlowHost;
  const json* surface = json_access::object_member(*app, "surface");
  const json* shell = surface != nullptr ? json_access::object_member(*surface, "dagShell") : nullptr;
  if (shell != nullptr) {
    if (!valid_dag_shell(*shell)) {
      diagnostics.push_back(InternalDiagnostic::error(agent_app_code::kInvalidDagShell,
                                                      std::string(agent_app_text::kDagShellInvalid),
                                                      "app.surface.dagShell"));
    }
  } else if (!flow_host) {
    diagnostics.push_back(InternalDiagnostic::error(agent_app_code::kInvalidDagShell,
                                                    std::string(agent_app_text::kDagShellRequired),
                                                    "app.surface.dagShell"));
  }
  if (flow_host) {
    return;
  }
  const json* steps = json_access::member(root, "steps");
  if (steps == nullptr || !steps->is_array()) {
    return;
  }
  for (const json& step : *steps) {
    if (!step.is_object() || step.empty()) {
      continue;
    }
    const json* capsule = json_access::member(step, "capsule");
    if (capsule == nullptr) {
      continue;
    }
    const json* id = json_access::member(step, "id");
    const std::string node = id != nullptr && id->is_string() ? id->get<std::string>() : "";
    validate_capsule(step, *capsule, node, permitted, diagnostics);
  }
}

}  // namespace workflow_engine::validation
