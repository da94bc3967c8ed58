#include "workflow_engine/call_contract.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace workflow_engine::call_contract {

namespace {

using nlohmann::json;

constexpr std::string_view kUnknownOperation =
    "built-in adapter operation `{}` has no closed schema contract";  // operation
constexpr std::array<std::string_view, 3> kContainers = {"targetContracts", "capabilities",
                                                         "backendComponents"};
constexpr std::string_view kComponentPrefix = "kilnworks.component.";

json enum_of(std::initializer_list<std::string_view> values) {
  json list = json::array();
  for (const std::string_view v : values) {
    list.push_back(v);
  }
  return json{{"type", "string"}, {"enum", std::move(list)}};
}

json names(std::initializer_list<std::string_view> values) {
  json list = json::array();
  for (const std::string_view v : values) {
    list.push_back(v);
  }
  return list;
}

json contract(json inputs, json outputs) {
  return json{{"inputsSchema", std::move(inputs)},
              {"outputsSchema", std::move(outputs)},
              {"errorSchema", generic_error_schema()}};
}

json any_schema() {
  return json::object();
}

json tool_scope_schema() {
  json mode = enum_of({"inherit", "append", "replace", "none", "isolate"});
  json object = object_schema(json{{"mode", string_schema()},
                                   {"allow", string_array_schema()},
                                   {"deny", string_array_schema()}},
                              json::array());
  return json{{"oneOf", json::array({std::move(mode), std::move(object)})}};
}

json file_result_schema() {
  return object_schema(json{{"path", string_schema()},
                            {"sizeBytes", non_negative_integer_schema()},
                            {"sha256", string_schema()}},
                       names({"path", "sizeBytes", "sha256"}));
}

json api_operation_schema() {
  json inputs = object_schema(json{{"body", any_schema()},
                                   {"query", string_map_schema()},
                                   {"pathParams", string_map_schema()},
                                   {"headers", string_map_schema()},
                                   {"timeout", positive_integer_schema()}},
                              json::array());
  json outputs = object_schema(
      json{{"status", json{{"type", "integer"}}}, {"body", any_schema()}, {"headers", string_map_schema()}},
      names({"status", "body", "headers"}));
  return contract(std::move(inputs), std::move(outputs));
}

json actor_operation_schema() {
  json inputs = object_schema(json{{"domain", string_schema()},
                                   {"identity", string_schema()},
                                   {"input", any_schema()},
                                   {"tools", string_array_schema()},
                                   {"toolScope", tool_scope_schema()},
                                   {"timeout", positive_integer_schema()},
                                   {"keyOrders", key_orders_schema()},
                                   {"flowActor", arbitrary_object_schema()}},
                              names({"domain", "identity"}));
  return contract(std::move(inputs), arbitrary_object_schema());
}

json verifier_operation_schema() {
  json inputs = object_schema(json{{"reviewId", string_schema()},
                                   {"nodeId", string_schema()},
                                   {"envelope", arbitrary_object_schema()},
                                   {"review", arbitrary_object_schema()},
                                   {"gate", enum_of({"verifier"})},
                                   {"timeout", positive_integer_schema()}},
                              names({"reviewId", "nodeId", "envelope"}));
  json outputs = object_schema(json{{"reviewId", string_schema()},
                                    {"nodeId", string_schema()},
                                    {"status", enum_of({"approved", "rejected"})},
                                    {"decision", arbitrary_object_schema()},
                                    {"reviewedEnvelope", arbitrary_object_schema()}},
                               names({"reviewId", "nodeId", "status", "decision", "reviewedEnvelope"}));
  return contract(std::move(inputs), std::move(outputs));
}

const json* member(const json* value, std::string_view key) {
  if (value == nullptr || !value->is_object()) {
    return nullptr;
  }
  const auto it = value->find(key);
  return it == value->end() ? nullptr : &*it;
}

// The value under the first present name; it may be of any type.
const json* first_present(const json& spec, std::string_view a, std::string_view b) {
  if (const json* v = member(&spec, a)) {
    return v;
  }
  return member(&spec, b);
}

std::optional<json> contract_from(const json* container,
                                  std::string_view target,
                                  std::string_view operation) {
  const json* entry = member(container, target);
  if (entry == nullptr && target.starts_with(kComponentPrefix)) {
    entry = member(container, target.substr(kComponentPrefix.size()));
  }
  if (entry == nullptr) {
    return std::nullopt;
  }
  const json* spec = member(member(entry, "operations"), operation);
  if (spec == nullptr) {
    spec = member(entry, operation);
  }
  if (spec == nullptr && operation == "execute") {
    spec = entry;
  }
  if (spec == nullptr || !spec->is_object() || spec->empty()) {
    return std::nullopt;
  }
  const json* input = first_present(*spec, "inputsSchema", "inputSchema");
  const json* output = first_present(*spec, "outputsSchema", "outputSchema");
  const json* error = first_present(*spec, "errorSchema", "errorsSchema");
  for (const json* schema : {input, output, error}) {
    if (schema == nullptr || !schema->is_object()) {
      return std::nullopt;
    }
  }
  return json{{"inputsSchema", *input}, {"outputsSchema", *output}, {"errorSchema", *error}};
}

}  // namespace

json object_schema(json properties, json required) {
  return json{{"type", "object"},
              {"properties", std::move(properties)},
              {"required", std::move(required)},
              {"additionalProperties", false}};
}

json string_schema() {
  return json{{"type", "string"}};
}

json boolean_schema() {
  return json{{"type", "boolean"}};
}

json string_array_schema() {
  return json{{"type", "array"}, {"items", string_schema()}};
}

json string_map_schema() {
  return json{{"type", "object"}, {"additionalProperties", string_schema()}};
}

json key_orders_schema() {
  return json{{"type", "array"}, {"items", string_array_schema()}};
}

json arbitrary_object_schema() {
  return json{{"type", "object"}, {"additionalProperties", json::object()}};
}

json positive_integer_schema() {
  return json{{"type", "integer"}, {"minimum", 1}};
}

json non_negative_integer_schema() {
  return json{{"type", "integer"}, {"minimum", 0}};
}

json generic_error_schema() {
  return object_schema(json{{"type", string_schema()},
                            {"code", string_schema()},
                            {"message", string_schema()},
                            {"retryable", boolean_schema()},
                            {"details", arbitrary_object_schema()}},
                       names({"type", "code", "message", "retryable"}));
}

json llm_operation_schema() {
  auto format_alternative = [](std::string_view type, const char* extra, json extra_schema) {
    json properties = json{{"type", enum_of({type})}};
    json required = names({"type"});
    if (extra != nullptr) {
      properties[extra] = std::move(extra_schema);
      required.push_back(extra);
    }
    return object_schema(std::move(properties), std::move(required));
  };
  json format = json{{"oneOf", json::array({
                                   format_alternative("text", nullptr, {}),
                                   format_alternative("json_object", nullptr, {}),
                                   format_alternative("json_schema", "schema",
                                                      arbitrary_object_schema()),
                                   format_alternative("json_schema", "schemaRef", string_schema()),
                               })}};
  json inputs = object_schema(
      json{{"model", string_schema()},
           {"input", any_schema()},
           {"stream", boolean_schema()},
           {"output_config", object_schema(json{{"format", std::move(format)}}, names({"format"}))},
           {"timeout", positive_integer_schema()},
           {"stepId", string_schema()}},
      json::array());
  json outputs = object_schema(json{{"result", any_schema()},
                                    {"_resultText", string_schema()},
                                    {"text", string_array_schema()}},
                               names({"result"}));
  return contract(std::move(inputs), std::move(outputs));
}

json tool_operation_schema() {
  const json properties = json{{"tool", string_schema()},
                               {"toolName", string_schema()},
                               {"input", arbitrary_object_schema()},
                               {"in", arbitrary_object_schema()},
                               {"timeout", positive_integer_schema()},
                               {"allowError", boolean_schema()},
                               {"keyOrders", key_orders_schema()},
                               {"toolScope", tool_scope_schema()}};
  json inputs = json{{"oneOf", json::array({object_schema(properties, names({"tool"})),
                                            object_schema(properties, names({"toolName"}))})}};
  json tool_result = object_schema(json{{"ok", boolean_schema()},
                                        {"metadata", arbitrary_object_schema()},
                                        {"continue", boolean_schema()},
                                        {"error", generic_error_schema()}},
                                   names({"ok", "metadata"}));
  json outputs = object_schema(json{{"result", any_schema()}, {"_toolResult", std::move(tool_result)}},
                               names({"result", "_toolResult"}));
  return contract(std::move(inputs), std::move(outputs));
}

json host_operation_schema() {
  json inputs = object_schema(json{{"step", arbitrary_object_schema()},
                                   {"in", any_schema()},
                                   {"vars", arbitrary_object_schema()},
                                   {"manifest", arbitrary_object_schema()},
                                   {"keyOrders", key_orders_schema()}},
                              names({"step", "in", "vars"}));
  json file = object_schema(json{{"path", string_schema()}, {"isSourceFile", boolean_schema()}},
                            names({"path"}));
  json outputs = object_schema(json{{"result", any_schema()},
                                    {"_resultText", string_schema()},
                                    {"variables", arbitrary_object_schema()},
                                    {"_variablesText", string_schema()},
                                    {"text", string_array_schema()},
                                    {"files", json{{"type", "array"}, {"items", std::move(file)}}}},
                               names({"result"}));
  return contract(std::move(inputs), std::move(outputs));
}

json file_operation_schema(std::string_view operation) {
  if (operation == "download") {
    json inputs = object_schema(json{{"source", string_schema()},
                                     {"target", string_schema()},
                                     {"routeByExt", string_map_schema()},
                                     {"defaultDir", string_schema()},
                                     {"expectedSha256", string_schema()},
                                     {"expectedSize", non_negative_integer_schema()}},
                                names({"source"}));
    return contract(std::move(inputs), file_result_schema());
  }
  if (operation == "unzip") {
    json inputs = object_schema(json{{"source", string_schema()},
                                     {"routeByExt", string_map_schema()},
                                     {"defaultDir", string_schema()},
                                     {"overwrite", boolean_schema()}},
                                names({"source", "routeByExt"}));
    json outputs = object_schema(json{{"source", string_schema()},
                                      {"files", string_array_schema()},
                                      {"entryCount", non_negative_integer_schema()},
                                      {"sizeBytes", non_negative_integer_schema()}},
                                 names({"source", "files", "entryCount", "sizeBytes"}));
    return contract(std::move(inputs), std::move(outputs));
  }
  // Only "write" is left: callers reach this with the three file operation names.
  json inputs = object_schema(
      json{{"path", string_schema()},
           {"content", string_schema()},
           {"mode", enum_of({"overwrite", "failIfExists", "append", "prepend"})},
           {"sectionMerge", boolean_schema()}},
      names({"path", "content"}));
  return contract(std::move(inputs), file_result_schema());
}

json builtin_adapter_contract(std::string_view operation) {
  if (operation == "llm" || operation == "infer") {
    return llm_operation_schema();
  }
  if (operation == "tool" || operation == "invoke") {
    return tool_operation_schema();
  }
  if (operation == "host") {
    return host_operation_schema();
  }
  if (operation == "download" || operation == "unzip" || operation == "write") {
    return file_operation_schema(operation);
  }
  if (operation == "api" || operation == "call" || operation == "request") {
    return api_operation_schema();
  }
  if (operation == "actor" || operation == "run") {
    return actor_operation_schema();
  }
  if (operation == "verify" || operation == "verifier") {
    return verifier_operation_schema();
  }
  // Every caller passes one of the fixed names above; another name is a defect in the caller,
  // never a document error, so it ends the process with the reason.
  std::fputs(fmt::format(kUnknownOperation, operation).c_str(), stderr);
  std::fputc('\n', stderr);
  std::abort();
}

std::optional<json> bound_target_contract(const json* bindings,
                                          std::string_view target,
                                          std::string_view operation) {
  if (bindings == nullptr) {
    return std::nullopt;
  }
  for (const std::string_view name : kContainers) {
    const json* container = member(bindings, name);
    if (container == nullptr) {
      continue;
    }
    if (auto found = contract_from(container, target, operation)) {
      return found;
    }
  }
  return std::nullopt;
}

void insert_target_contract(json& map,
                            std::string_view target,
                            std::string_view operation,
                            json contract) {
  json& entry = map[std::string(target)];
  if (!entry.is_object()) {
    entry = json{{"operations", json::object()}};
  }
  entry["operations"][std::string(operation)] = std::move(contract);
}

std::string_view component_target(std::string_view step_id) {
  const auto underscore = step_id.find('_');
  return underscore == std::string_view::npos ? std::string_view() : step_id.substr(underscore + 1);
}

std::string component_operation(const json& step) {
  if (const json* op = member(&step, "operation"); op != nullptr && op->is_string()) {
    return op->get<std::string>();
  }
  return "execute";
}

}  // namespace workflow_engine::call_contract
