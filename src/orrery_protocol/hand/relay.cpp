#include "orrery_protocol/hand/relay.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace orrery_protocol::hand {
namespace {

using Json = nlohmann::json;

std::int64_t truncated(double bound) {
  return static_cast<std::int64_t>(bound);  // toward zero
}

// The JSON Schema of one declared argument. The batch steps kind never appears in the runtime
// catalogue (the batch tool declares no runtime properties).
Json argument_schema(const HandToolArg& arg) {
  Json schema = Json::object();
  switch (arg.kind) {
    case ArgKind::String:
      schema["type"] = "string";
      break;
    case ArgKind::NullableString:
      schema["type"] = Json::array({"string", "null"});
      break;
    case ArgKind::Enum: {
      schema["type"] = "string";
      Json values = Json::array();
      for (std::string_view v : arg.values) {
        values.push_back(std::string(v));
      }
      schema["enum"] = std::move(values);
      break;
    }
    case ArgKind::Boolean:
      schema["type"] = "boolean";
      break;
    case ArgKind::Integer:
      schema["type"] = "integer";
      if (arg.minimum) {
        schema["minimum"] = truncated(*arg.minimum);
      }
      if (arg.maximum) {
        schema["maximum"] = truncated(*arg.maximum);
      }
      break;
    case ArgKind::StringArray:
    case ArgKind::FileArray: {
      schema["type"] = "array";
      schema["minItems"] = arg.min_items ? *arg.min_items : 1u;
      if (arg.max_items && *arg.max_items != 0) {
        schema["maxItems"] = *arg.max_items;
      }
      if (arg.kind == ArgKind::StringArray) {
        schema["items"] = Json{{"type", "string"}};
      } else {
        schema["items"] = Json{{"type", "object"},
                               {"properties",
                                {{"path", {{"type", "string"}}},
                                 {"content", {{"type", "string"}}},
                                 {"expectedSha256", {{"type", "string"}}}}},
                               {"required", Json::array({"path", "content"})},
                               {"additionalProperties", false}};
      }
      break;
    }
    case ArgKind::Bytes:
      schema["type"] = "array";
      schema["minItems"] = 0;
      schema["items"] = Json{{"type", "integer"}, {"minimum", 0}, {"maximum", 255}};
      break;
    case ArgKind::Object:
    case ArgKind::Steps:
      schema["type"] = arg.kind == ArgKind::Object ? "object" : "array";
      break;
  }
  if (arg.description) {
    schema["description"] = std::string(*arg.description);
  }
  return schema;
}

bool needs_process(const HandToolSpec& row) {
  return std::any_of(row.capabilities.begin(), row.capabilities.end(), [](Capability c) {
    return c == Capability::ProcessExecute || c == Capability::ProcessManage;
  });
}

bool offers_all_arguments(const HandToolSpec& row) {
  return row.runtime_properties->empty() &&
         (row.file_tool != FileTool::None || is_browser(row.name) || is_desktop(row.name) ||
          is_http(row.name) || is_extension(row.name));
}

ToolDefinition runtime_definition(const HandToolSpec& row) {
  Json properties = Json::object();
  Json required = Json::array();
  const bool all = offers_all_arguments(row);
  for (const HandToolArg& arg : row.arguments) {
    const bool named = std::find(row.runtime_properties->begin(), row.runtime_properties->end(),
                                 arg.name) != row.runtime_properties->end();
    if (all || named) {
      properties[std::string(arg.name)] = argument_schema(arg);
    }
    if (all && arg.required) {
      required.push_back(std::string(arg.name));
    }
  }
  if (!all) {
    for (std::string_view name : row.runtime_required) {
      required.push_back(std::string(name));
    }
  }
  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  schema["additionalProperties"] = false;
  if (!required.empty()) {
    schema["required"] = std::move(required);
  }
  ToolDefinition tool;
  tool.name = std::string(row.name);
  tool.description = std::string(row.runtime_description.value_or(""));
  tool.result_contract = std::string(row.result_contract.value_or(""));
  tool.capabilities.assign(row.capabilities.begin(), row.capabilities.end());
  *tool.input_schema = std::move(schema);
  tool.policy = Policy::Allow;
  return tool;
}

}  // namespace

Catalog runtime_catalog(bool writes_allowed, bool process_tools) {
  Catalog catalog;
  for (const HandToolSpec& row : hand_tool_table()) {
    if (!row.runtime_properties) {
      continue;
    }
    if (!writes_allowed && row.family == kFamilyWrite) {
      continue;
    }
    if (!process_tools && needs_process(row)) {
      continue;
    }
    catalog.tools.push_back(runtime_definition(row));
  }
  return catalog;
}

}  // namespace orrery_protocol::hand
