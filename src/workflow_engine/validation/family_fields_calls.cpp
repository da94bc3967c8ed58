// The family rules of steps that call something outside the flow: Services, the call families
// (API, Component, Tool, LLM, Actor), the artifact families (Download, Unzip), Write and Subflow.
// Each binds the step to what the document's registry declares.

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "workflow_engine/json_access.hpp"
#include "workflow_engine/validation/expression_checks.hpp"
#include "workflow_engine/validation/family_fields.hpp"
#include "workflow_engine/validation/return_targets.hpp"

namespace workflow_engine::validation::detail {

namespace {

using nlohmann::json;
using F = Wave1StepFamily;

std::string_view text_of(const json& value) {
  return value.get_ref<const std::string&>();
}

bool non_empty_string(const json* value) {
  return value != nullptr && value->is_string() && !text_of(*value).empty();
}

// The Service a Service step calls: its id after "Service_", else after "Query_", else "".
std::string_view service_name(std::string_view id) {
  for (std::string_view prefix : {"Service_", "Query_"}) {
    if (id.starts_with(prefix)) {
      return id.substr(prefix.size());
    }
  }
  return {};
}

// The registry binding a call step names: its id after the first "_", else "".
std::string_view binding_name(std::string_view id) {
  const auto underscore = id.find('_');
  return underscore == std::string_view::npos ? std::string_view() : id.substr(underscore + 1);
}

// `in` when it is an object, else `input` when it is an object.
const json* input_object(const json& step) {
  for (std::string_view key : {"in", "input"}) {
    if (const json* value = json_access::member(step, key);
        value != nullptr && value->is_object()) {
      return value;
    }
  }
  return nullptr;
}

// `in` when present, whatever its value, else `input`.
const json* raw_input(const json& step) {
  const json* in = json_access::member(step, "in");
  return in != nullptr ? in : json_access::member(step, "input");
}

class CallCheck {
public:
  CallCheck(std::string_view id, const json& step, Diagnostics& diagnostics)
      : id_(id), step_(step), diagnostics_(diagnostics) {}

  void report(std::string_view code, std::string message, std::string_view field = {}) {
    std::string path =
        field.empty() ? fmt::format("steps.{}", id_) : fmt::format("steps.{}.{}", id_, field);
    diagnostics_.push_back(
        InternalDiagnostic::error(code, std::move(message), std::move(path), std::string(id_)));
  }
  [[nodiscard]] const json* get(std::string_view key) const {
    return json_access::member(step_, key);
  }
  [[nodiscard]] bool has(std::string_view key) const { return step_.contains(key); }

  std::string_view id_;
  const json& step_;
  Diagnostics& diagnostics_;
};

void check_service(CallCheck& c, const RegistryNames& registry) {
  const std::string_view name = service_name(c.id_);
  if (!registry.services.contains(std::string(name))) {
    c.report(code::kServiceNotRegistered,
             fmt::format(family_text::kServiceNotRegistered, c.id_, name));
  }
  if (input_object(c.step_) == nullptr) {
    c.report(code::kServiceInputRequired, fmt::format(family_text::kServiceInputRequired, c.id_),
             "in");
  }
}

// The placeholders of an API URL: the non-empty texts between a "{" and the next "}".
std::set<std::string> url_placeholders(std::string_view url) {
  std::set<std::string> out;
  std::size_t at = 0;
  while (true) {
    const auto open = url.find('{', at);
    if (open == std::string_view::npos) {
      break;
    }
    const auto close = url.find('}', open + 1);
    if (close == std::string_view::npos) {
      break;
    }
    if (close > open + 1) {
      out.emplace(url.substr(open + 1, close - open - 1));
    }
    at = close + 1;
  }
  return out;
}

void check_api_path_params(CallCheck& c, const RegistryNames& registry) {
  const auto found = registry.api_declarations.find(std::string(binding_name(c.id_)));
  if (found == registry.api_declarations.end() || found->second == nullptr) {
    return;
  }
  const json* url = json_access::member(*found->second, "url");
  if (url == nullptr || !url->is_string()) {
    return;
  }
  const std::set<std::string> placeholders = url_placeholders(text_of(*url));
  std::set<std::string> declared;
  if (const json* raw = raw_input(c.step_); raw != nullptr && raw->is_object()) {
    if (const json* params = json_access::member(*raw, "pathParams");
        params != nullptr && params->is_object()) {
      for (const auto& [key, unused] : params->items()) {
        declared.insert(key);
      }
    }
  }
  std::vector<std::string_view> missing;
  std::vector<std::string_view> undeclared;
  for (const std::string& p : placeholders) {
    if (!declared.contains(p)) {
      missing.push_back(p);
    }
  }
  for (const std::string& d : declared) {
    if (!placeholders.contains(d)) {
      undeclared.push_back(d);
    }
  }
  if (!missing.empty() || !undeclared.empty()) {
    c.report(code::kApiPathParamsMismatch,
             fmt::format(family_text::kApiPathParamsMismatch, c.id_, fmt::join(missing, ", "),
                         fmt::join(undeclared, ", ")),
             "in.pathParams");
  }
}

// Non-empty, and both sides of the first "/" non-empty when there is one.
bool valid_model_selector(std::string_view model) {
  if (model.empty()) {
    return false;
  }
  const auto slash = model.find('/');
  return slash == std::string_view::npos || (slash > 0 && slash + 1 < model.size());
}

void check_llm(CallCheck& c, const RegistryNames& registry) {
  if (const json* model = c.get("model");
      model != nullptr && model->is_string() && !valid_model_selector(text_of(*model))) {
    c.report(code::kInvalidLlmModel, fmt::format(family_text::kInvalidLlmModel, c.id_), "model");
  }
  const json* raw = raw_input(c.step_);
  if (raw == nullptr || !raw->is_object() || !raw->contains("output_config")) {
    return;
  }
  const json* format = json_access::member(raw->at("output_config"), "format");
  if (format == nullptr || !format->is_object()) {
    c.report(code::kInvalidLlmOutputConfig,
             fmt::format(family_text::kInvalidLlmOutputConfig, c.id_), "in.output_config");
    return;
  }
  const json* type = json_access::member(*format, "type");
  const std::string_view kind = type != nullptr && type->is_string() ? text_of(*type) : "";
  if (kind != "json_object" && kind != "json_schema" && kind != "text") {
    c.report(code::kInvalidLlmOutputFormat,
             fmt::format(family_text::kInvalidLlmOutputFormat, c.id_),
             "in.output_config.format.type");
    return;
  }
  const json* schema_ref = json_access::member(*format, "schemaRef");
  const bool ref_string = schema_ref != nullptr && schema_ref->is_string();
  if (kind == "json_schema" && format->contains("schema") == ref_string) {
    c.report(code::kLlmSchemaExclusive, fmt::format(family_text::kLlmSchemaExclusive, c.id_),
             "in.output_config.format");
  }
  if (ref_string && !registry.schemas.contains(schema_ref->get<std::string>())) {
    c.report(code::kLlmSchemaNotRegistered,
             fmt::format(family_text::kLlmSchemaNotRegistered, c.id_, text_of(*schema_ref)),
             "in.output_config.format.schemaRef");
  }
}

void check_call(CallCheck& c, F family, const RegistryNames& registry) {
  if (family == F::Actor && c.has("flowHostStepFailure")) {
    return;
  }
  if (family == F::Tool) {
    const json* tool = c.has("tool") ? c.get("tool") : c.get("toolName");
    if (!non_empty_string(tool)) {
      c.report(code::kToolNameRequired, fmt::format(family_text::kToolNameRequired, c.id_), "tool");
    }
  }
  if (family == F::Api || family == F::Component) {
    const auto& names = family == F::Api ? registry.apis : registry.components;
    if (!names.contains(std::string(binding_name(c.id_)))) {
      c.report(code::kCallTargetNotRegistered,
               fmt::format(family_text::kCallTargetNotRegistered, as_str(family), c.id_));
    }
  }
  if (input_object(c.step_) == nullptr) {
    c.report(code::kCallInputRequired,
             fmt::format(family_text::kCallInputRequired, as_str(family), c.id_), "in");
  }
  validate_tools_and_scope(c.id_, c.step_, c.diagnostics_);
  if (family == F::Api) {
    check_api_path_params(c, registry);
  }
  if (family == F::Llm) {
    check_llm(c, registry);
  }
}

void check_artifact(CallCheck& c, const RegistryNames& registry) {
  const json* source = c.get("source");
  if (source == nullptr) {
    c.report(code::kArtifactSourceRequired,
             fmt::format(family_text::kArtifactSourceRequired, c.id_), "source");
  }
  const json* route_by_ext = c.get("routeByExt");
  const json* default_dir = c.get("defaultDir");
  const bool routed =
      (route_by_ext != nullptr && route_by_ext->is_object()) ||
      (c.id_.starts_with("Download_") && default_dir != nullptr && default_dir->is_string());
  if (!routed) {
    c.report(code::kArtifactRouteRequired, fmt::format(family_text::kArtifactRouteRequired, c.id_),
             "routeByExt");
  }
  if (source != nullptr && source->is_string() && text_of(*source).starts_with('/')) {
    const std::string_view path = text_of(*source);
    if (!registry_path_contains(registry.file_inputs, path) &&
        !registry_path_contains(registry.file_artifacts, path)) {
      c.report(code::kFileSourceOutsideRegistry,
               fmt::format(family_text::kFileSourceOutsideRegistry, c.id_, path), "source");
    }
  }
}

void check_write(CallCheck& c, const RegistryNames& registry) {
  if (c.has("flowHostStepFailure")) {
    return;
  }
  const json* target = c.get("target");
  if (target == nullptr || !target->is_string()) {
    c.report(code::kWriteTargetRequired, fmt::format(family_text::kWriteTargetRequired, c.id_),
             "target");
    return;
  }
  const std::string_view text = text_of(*target);
  const bool accepted =
      text.starts_with('=') ||
      (text.starts_with('/') && registry_path_contains(registry.file_artifacts, text)) ||
      (registry.flow_host_writes_allowed && flow_host_write_target(text));
  if (!accepted) {
    c.report(code::kFileTargetOutsideArtifacts,
             fmt::format(family_text::kFileTargetOutsideArtifacts, c.id_, text), "target");
  }
}

void check_subflow(CallCheck& c, const RegistryNames& registry) {
  validate_tools_and_scope(c.id_, c.step_, c.diagnostics_);
  if (!c.has("workflowRef") && !c.has("workflowPath") && !c.has("subflow") && !c.has("workflow")) {
    c.report(code::kChildWorkflowReferenceRequired,
             fmt::format(family_text::kChildWorkflowReferenceRequired, c.id_));
  }
  if (const json* subflow = c.get("subflow");
      subflow != nullptr && subflow->is_string() && !text_of(*subflow).starts_with('=') &&
      !registry.subflows.contains(subflow->get<std::string>())) {
    c.report(code::kSubflowNotFound,
             fmt::format(family_text::kSubflowNotFound, c.id_, text_of(*subflow)), "subflow");
  }
  if (const json* tools = c.get("tools")) {
    const bool unsupported =
        tools->is_object() ||
        (tools->is_array() &&
         std::any_of(tools->begin(), tools->end(), [](const json& e) { return !e.is_string(); }));
    if (unsupported) {
      c.report(code::kSubprocessToolDefinitionWireUnsupported,
               fmt::format(family_text::kSubprocessToolDefinitionWireUnsupported, c.id_), "tools");
    }
  }
}

}  // namespace

void validate_call_family_fields(std::string_view id,
                                 const json& step,
                                 Wave1StepFamily family,
                                 const RegistryNames& registry,
                                 Diagnostics& diagnostics) {
  CallCheck c(id, step, diagnostics);
  switch (family) {
    case F::Service:
      check_service(c, registry);
      break;
    case F::Api:
    case F::Component:
    case F::Tool:
    case F::Llm:
    case F::Actor:
      check_call(c, family, registry);
      break;
    case F::Download:
    case F::Unzip:
      check_artifact(c, registry);
      break;
    case F::Write:
      check_write(c, registry);
      break;
    case F::Subflow:
      check_subflow(c, registry);
      break;
    default:
      break;
  }
}

}  // namespace workflow_engine::validation::detail
