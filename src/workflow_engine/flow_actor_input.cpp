#include "workflow_engine/flow_actor_input.hpp"

#include <array>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "workflow_engine/json_access.hpp"
#include "workflow_protocol/codec/record.hpp"

namespace workflow_engine::flow_actor_input {

namespace {

using nlohmann::json;

constexpr std::string_view kObjectText = "[object Object]";
constexpr std::array<std::string_view, 4> kSummaryMembers = {"taskId", "title", "actorId", "role"};

// The text a truthy value of `actorId` or `actor` gives, or nothing for a falsy one.
std::optional<std::string> identity_of(const json* value) {
  if (value == nullptr || !json_access::truthy(*value)) {
    return std::nullopt;
  }
  if (value->is_string()) {
    return value->get<std::string>();
  }
  if (value->is_array() || value->is_object()) {
    return std::string(kObjectText);
  }
  // true, or a non-zero number in JavaScript's number form.
  return workflow_protocol::codec::write_text(*value);
}

std::string actor_identity(const json& step, std::string_view fallback) {
  if (auto identity = identity_of(json_access::member(step, "actorId"))) {
    return std::move(*identity);
  }
  if (auto identity = identity_of(json_access::member(step, "actor"))) {
    return std::move(*identity);
  }
  return std::string(fallback);
}

}  // namespace

const json* params_source(const json& step) {
  for (std::string_view key : {"in", "params", "input"}) {
    const json* value = json_access::member(step, key);
    if (value != nullptr && json_access::truthy(*value)) {
      return value;
    }
  }
  return nullptr;
}

json step_summary(const definition::Wave1StepIr& step) {
  const json& document = step.document.value.get();
  json out = json::object();
  out["id"] = step.id;
  for (std::string_view key : kSummaryMembers) {
    if (const json* value = json_access::member(document, key)) {
      out[std::string(key)] = *value;
    }
  }
  if (const json* meta = json_access::member(document, "meta"); meta != nullptr && meta->is_object()) {
    if (const json* title = json_access::member(*meta, "title")) {
      out["metaTitle"] = *title;
    }
  }
  return out;
}

json flow_actor_input(const definition::Wave1DefinitionIr& definition,
                      std::string_view run_id,
                      const definition::Wave1StepIr& step,
                      std::string_view fallback_identity,
                      json input) {
  json steps = json::array();
  for (const definition::Wave1StepIr& s : definition.steps) {
    steps.push_back(step_summary(s));
  }
  const json* actors = json_access::member(definition.registry.value.get(), "actors");
  json workflow = json::object();
  workflow["name"] = definition.name;
  workflow["actors"] = actors != nullptr ? *actors : json::array();
  workflow["steps"] = std::move(steps);

  json flow_actor = json::object();
  flow_actor["runId"] = std::string(run_id);
  flow_actor["step"] = step.document.value.get();
  flow_actor["workflow"] = std::move(workflow);

  json out = json::object();
  out["domain"] = "flow-host";
  out["identity"] = actor_identity(step.document.value.get(), fallback_identity);
  out["input"] = std::move(input);
  out["flowActor"] = std::move(flow_actor);
  return out;
}

}  // namespace workflow_engine::flow_actor_input
