#include "orrery_protocol/hand/relay.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"
#include "orrery_protocol/hand/batch.hpp"

namespace orrery_protocol::hand::relay {
namespace {

using nlohmann::json;

constexpr std::string_view kExecTool = "exec";
constexpr std::string_view kExecControlTool = "exec_control";

std::int64_t truncated(double bound) {
  return static_cast<std::int64_t>(std::trunc(bound));
}

json object_schema(json properties, const std::vector<std::string>& required) {
  json schema = {
      {"type", "object"}, {"properties", std::move(properties)}, {"additionalProperties", false}};
  if (!required.empty()) {
    schema["required"] = required;
  }
  return schema;
}

// File operations whose row contract the relay keeps (all but stat_path, search_files and
// read_image).
bool contract_file_tool(FileTool tool) {
  return tool != FileTool::None && tool != FileTool::StatPath && tool != FileTool::SearchFiles &&
         tool != FileTool::ReadImage;
}

bool resource_tool(std::string_view name) {
  return is_browser(name) || is_desktop(name) || is_http(name) || is_extension(name);
}

ToolDefinition definition(const HandToolSpec& row,
                          std::string description,
                          std::string contract,
                          json input_schema) {
  ToolDefinition tool;
  tool.name = std::string(row.name);
  tool.description = std::move(description);
  tool.result_contract = std::move(contract);
  tool.capabilities.assign(row.capabilities.begin(), row.capabilities.end());
  tool.input_schema = std::make_unique<json>(std::move(input_schema));
  tool.policy = Policy::Allow;
  return tool;
}

}  // namespace

json argument_schema(const HandToolArg& arg) {
  json schema;
  switch (arg.kind) {
    case ArgKind::String:
      schema = {{"type", "string"}};
      break;
    case ArgKind::NullableString:
      schema = {{"type", {"string", "null"}}};
      break;
    case ArgKind::Enum:
      schema = {{"type", "string"},
                {"enum", json(std::vector<std::string>(arg.values.begin(), arg.values.end()))}};
      break;
    case ArgKind::Boolean:
      schema = {{"type", "boolean"}};
      break;
    case ArgKind::Integer:
      schema = {{"type", "integer"}};
      if (arg.minimum) {
        schema["minimum"] = truncated(*arg.minimum);
      }
      if (arg.maximum) {
        schema["maximum"] = truncated(*arg.maximum);
      }
      break;
    case ArgKind::StringArray:
    case ArgKind::FileArray:
      schema = {{"type", "array"}, {"minItems", arg.min_items.value_or(1)}};
      if (arg.max_items && *arg.max_items != 0) {
        schema["maxItems"] = *arg.max_items;
      }
      if (arg.kind == ArgKind::StringArray) {
        schema["items"] = {{"type", "string"}};
      } else {
        schema["items"] = {{"type", "object"},
                           {"properties",
                            {{"path", {{"type", "string"}}},
                             {"content", {{"type", "string"}}},
                             {"expectedSha256", {{"type", "string"}}}}},
                           {"required", {"path", "content"}},
                           {"additionalProperties", false}};
      }
      break;
    case ArgKind::Bytes:
      schema = {{"type", "array"},
                {"minItems", 0},
                {"items", {{"type", "integer"}, {"minimum", 0}, {"maximum", 255}}}};
      break;
    case ArgKind::Object:
      schema = {{"type", "object"}};
      break;
    case ArgKind::Steps:
      schema = batch::steps_schema();
      break;
  }
  if (arg.description) {
    schema["description"] = *arg.description;
  }
  return schema;
}

ToolDefinition relay_definition(const HandToolSpec& row) {
  json properties = json::object();
  std::vector<std::string> required;
  for (const auto& arg : row.arguments) {
    if (arg.hidden) {
      continue;
    }
    properties[std::string(arg.name)] = argument_schema(arg);
    if (arg.required) {
      required.emplace_back(arg.name);
    }
  }
  std::string description;
  if (is_extension(row.name)) {
    description =
        std::string(row.runtime_description.value_or("")) + " " + std::string(row.guidance);
  } else {
    description = std::string(base::js::trim_unicode(
        std::string(row.description) + " " + std::string(row.guidance)));
  }
  std::string contract;
  if (contract_file_tool(row.file_tool) || resource_tool(row.name)) {
    contract = std::string(row.result_contract.value_or(""));
  } else if (row.name == kExecTool || row.name == kExecControlTool) {
    contract = std::string(kCommandSessionContract);
  } else if (row.name == kHandBatchTool) {
    contract = std::string(kBatchContract);
  } else {
    contract = std::string(kNativeContract);
  }
  return definition(row, std::move(description), std::move(contract),
                    object_schema(std::move(properties), required));
}

ToolDefinition native_relay_definition(const HandToolSpec& row) {
  ToolDefinition tool = relay_definition(row);
  if (!row.native_hidden) {
    return tool;
  }
  json& properties = (*tool.input_schema)["properties"];
  for (auto name : *row.native_hidden) {
    properties.erase(std::string(name));
  }
  for (const auto& narrowed : row.native_enums) {
    properties[std::string(narrowed.argument)]["enum"] =
        std::vector<std::string>(narrowed.values.begin(), narrowed.values.end());
  }
  if (row.native_description) {
    tool.description = std::string(*row.native_description);
  }
  return tool;
}

Catalog runtime_catalog(bool write_tools, bool process_tools) {
  Catalog catalog;
  for (const auto& row : hand_tool_table()) {
    if (!row.runtime_properties) {
      continue;
    }
    if (!write_tools && row.family == kFamilyWrite) {
      continue;
    }
    const bool process =
        std::any_of(row.capabilities.begin(), row.capabilities.end(), [](Capability c) {
          return c == Capability::ProcessExecute || c == Capability::ProcessManage;
        });
    if (!process_tools && process) {
      continue;
    }
    const bool all_arguments = row.runtime_properties->empty() &&
                               (row.file_tool != FileTool::None || resource_tool(row.name));
    json properties = json::object();
    std::vector<std::string> required;
    for (const auto& arg : row.arguments) {
      const bool named = std::find(row.runtime_properties->begin(), row.runtime_properties->end(),
                                   arg.name) != row.runtime_properties->end();
      if (!all_arguments && !named) {
        continue;
      }
      properties[std::string(arg.name)] = argument_schema(arg);
      if (all_arguments && arg.required) {
        required.emplace_back(arg.name);
      }
    }
    if (!all_arguments) {
      required.assign(row.runtime_required.begin(), row.runtime_required.end());
    }
    catalog.tools.push_back(definition(row, std::string(row.runtime_description.value_or("")),
                                       std::string(row.result_contract.value_or("")),
                                       object_schema(std::move(properties), required)));
  }
  return catalog;
}

json api_parameters(std::string_view name, const json& input_schema) {
  json parameters = input_schema;
  if (name == kExternalMcpTool) {
    parameters["properties"]["arguments"] = {{"type", "string"},
                                             {"description", kExternalMcpArgumentsDescription}};
  }
  return parameters;
}

json api_actions(const Catalog& catalog) {
  json actions = json::array();
  for (const auto& tool : catalog.tools) {
    actions.push_back({{"name", tool.name},
                       {"description", tool.description},
                       {"parameters", api_parameters(tool.name, *tool.input_schema)}});
  }
  return actions;
}

}  // namespace orrery_protocol::hand::relay
