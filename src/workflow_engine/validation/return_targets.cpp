#include "workflow_engine/validation/return_targets.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "workflow_engine/validation/control_flow.hpp"
#include "workflow_engine/validation/expression_checks.hpp"

namespace workflow_engine::validation {

namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 5> kToolScopeModes = {"none", "append", "inherit", "replace",
                                                             "isolate"};

const json* shared_member(const json& object, std::string_view key) {
  if (!object.is_object()) {
    return nullptr;
  }
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool non_empty_string(const json* value) {
  return value != nullptr && value->is_string() && !value->get_ref<const std::string&>().empty();
}

bool non_empty_strings(const json& value) {
  return value.is_array() &&
         std::ranges::all_of(value, [](const json& e) { return non_empty_string(&e); });
}

// A non-empty string, or an object named by a non-empty `name` (or, without a `name` key, by a
// non-empty `id`).
bool named_declaration(const json& element) {
  if (element.is_string()) {
    return non_empty_string(&element);
  }
  if (!element.is_object()) {
    return false;
  }
  if (const json* name = shared_member(element, "name")) {
    return non_empty_string(name);
  }
  return non_empty_string(shared_member(element, "id"));
}

bool accepted_tools(const json& tools) {
  if (tools.is_string()) {
    return non_empty_string(&tools);
  }
  if (tools.is_object()) {
    return true;
  }
  return tools.is_array() && std::ranges::all_of(tools, named_declaration);
}

bool policy_mode(std::string_view mode) {
  return std::ranges::find(kToolScopeModes, mode) != kToolScopeModes.end();
}

bool accepted_tool_scope(const json& scope) {
  if (scope.is_string()) {
    const std::string& text = scope.get_ref<const std::string&>();
    return text.starts_with('=') || policy_mode(text);
  }
  if (!scope.is_object()) {
    return false;
  }
  if (scope.empty()) {
    return true;
  }
  if (const json* mode = shared_member(scope, "mode");
      mode != nullptr && mode->is_string() && !policy_mode(mode->get_ref<const std::string&>())) {
    return false;
  }
  for (const std::string_view list : {"allow", "deny"}) {
    if (const json* value = shared_member(scope, list);
        value != nullptr && !non_empty_strings(*value)) {
      return false;
    }
  }
  return true;
}

}  // namespace

void validate_return_targets(std::string_view id,
                             const json& step,
                             const RegistryNames& registry,
                             Diagnostics& diagnostics) {
  const json* targets = shared_member(step, "returnTargets");
  if (targets == nullptr) {
    return;
  }
  const std::string node(id);
  if (!targets->is_array() || targets->empty()) {
    diagnostics.push_back(InternalDiagnostic::error(
        code::kInvalidReturnTargets, fmt::format(return_text::kTargetsNotArray, id),
        fmt::format("steps.{}.returnTargets", id), node));
    return;
  }
  std::set<std::pair<std::string, std::string>> seen;
  for (std::size_t i = 0; i < targets->size(); ++i) {
    const json& element = (*targets)[i];
    const std::string path = fmt::format("steps.{}.returnTargets[{}]", id, i);
    if (!element.is_object()) {
      diagnostics.push_back(
          InternalDiagnostic::error(code::kInvalidReturnTarget,
                                    fmt::format(return_text::kTargetNotObject, id, i), path, node));
      continue;
    }
    const json* action = shared_member(element, "action");
    const json* target = shared_member(element, "target");
    if (non_empty_string(action) && non_empty_string(target)) {
      if (!seen.emplace(action->get<std::string>(), target->get<std::string>()).second) {
        diagnostics.push_back(InternalDiagnostic::error(
            code::kDuplicateReturnTarget, fmt::format(return_text::kDuplicate, id), path, node));
      }
    } else {
      diagnostics.push_back(InternalDiagnostic::error(
          code::kInvalidReturnTarget, fmt::format(return_text::kTargetIncomplete, id, i), path,
          node));
    }
    if (const json* cancel = shared_member(element, "cancelSiblingBranches");
        cancel != nullptr && !cancel->is_boolean()) {
      diagnostics.push_back(InternalDiagnostic::error(
          code::kInvalidReturnTarget, fmt::format(return_text::kCancelNotBoolean, id),
          path + ".cancelSiblingBranches", node));
    }
  }
  const json* result_target = shared_member(step, "returnResultTarget");
  if (result_target != nullptr && result_target->is_string()) {
    validate_variable_target(id, result_target->get_ref<const std::string&>(), registry,
                             diagnostics);
  } else {
    diagnostics.push_back(InternalDiagnostic::error(
        code::kReturnResultTargetRequired, fmt::format(return_text::kResultTargetRequired, id),
        fmt::format("steps.{}.returnResultTarget", id), node));
  }
}

void validate_tools_and_scope(std::string_view id, const json& step, Diagnostics& diagnostics) {
  if (const json* tools = shared_member(step, "tools");
      tools != nullptr && !accepted_tools(*tools)) {
    diagnostics.push_back(
        InternalDiagnostic::error(code::kInvalidTools, fmt::format(return_text::kInvalidTools, id),
                                  fmt::format("steps.{}.tools", id), std::string(id)));
  }
  if (const json* scope = shared_member(step, "toolScope");
      scope != nullptr && !accepted_tool_scope(*scope)) {
    diagnostics.push_back(InternalDiagnostic::error(
        code::kInvalidToolScope, fmt::format(return_text::kInvalidToolScope, id),
        fmt::format("steps.{}.toolScope", id), std::string(id)));
  }
}

}  // namespace workflow_engine::validation
