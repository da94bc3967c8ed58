#include "orrery_protocol/hand/relay.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orrery_protocol::hand::relay {
namespace {

using nlohmann::json;

const HandToolSpec& row(std::string_view name) {
  const HandToolSpec* spec = operation(name);
  EXPECT_NE(spec, nullptr) << name;
  return *spec;
}

const ToolDefinition* find(const Catalog& catalog, std::string_view name) {
  for (const auto& tool : catalog.tools) {
    if (tool.name == name) {
      return &tool;
    }
  }
  return nullptr;
}

TEST(RelayDefinition, ListDirAndReadFile) {
  const auto list = relay_definition(row("list_dir"));
  const json& props = (*list.input_schema)["properties"];
  EXPECT_FALSE(props.contains("recursive"));
  EXPECT_TRUE(props.contains("dirs_only"));
  EXPECT_EQ(props["depth"]["minimum"], 1);
  EXPECT_EQ(props["depth"]["maximum"], 2);
  EXPECT_EQ(props["limit"]["maximum"], 500);
  EXPECT_EQ(list.policy, Policy::Allow);
  EXPECT_EQ(list.result_contract, kNativeContract);
  EXPECT_FALSE((*list.input_schema)["additionalProperties"].get<bool>());

  const auto read = relay_definition(row("read_file"));
  const json& rprops = (*read.input_schema)["properties"];
  EXPECT_FALSE(rprops.contains("maxChars"));
  EXPECT_EQ(rprops["paths"]["minItems"], 1);
  EXPECT_EQ(rprops["paths"]["maxItems"], 8);
  EXPECT_EQ(read.description, std::string(row("read_file").description) + " " +
                                  std::string(row("read_file").guidance));
}

TEST(RelayDefinition, ExecAndBatch) {
  const auto exec = relay_definition(row("exec"));
  EXPECT_EQ((*exec.input_schema)["properties"].size(), 12U);
  EXPECT_EQ((*exec.input_schema)["properties"]["shell"]["enum"].size(), 5U);
  EXPECT_EQ((*exec.input_schema)["properties"]["args"]["minItems"], 0);
  EXPECT_FALSE((*exec.input_schema)["properties"]["args"].contains("maxItems"));
  EXPECT_EQ(exec.result_contract, kCommandSessionContract);

  const auto native = native_relay_definition(row("exec"));
  const json& nprops = (*native.input_schema)["properties"];
  EXPECT_FALSE(nprops.contains("timeoutMs"));
  EXPECT_FALSE(nprops.contains("reattachable"));
  EXPECT_EQ(nprops["shell"]["enum"].size(), 4U);
  EXPECT_EQ(nprops["encoding"]["enum"].size(), 2U);
  EXPECT_EQ(native.description, *row("exec").native_description);

  const auto batch = relay_definition(row("hand_batch"));
  EXPECT_EQ((*batch.input_schema)["properties"]["steps"]["maxItems"], 50);
  EXPECT_EQ((*batch.input_schema)["required"], json::array({"steps"}));
  EXPECT_EQ(batch.result_contract, kBatchContract);
  EXPECT_EQ(kCommandSessionContract.size(), 100U);
  EXPECT_EQ(kBatchContract.size(), 173U);
  EXPECT_EQ(kNativeContract.size(), 119U);

  // Only exec and exec_control narrow natively.
  for (const auto& spec : hand_tool_table()) {
    if (spec.name != "exec" && spec.name != "exec_control") {
      EXPECT_EQ(native_relay_definition(spec), relay_definition(spec)) << spec.name;
    }
  }
}

TEST(RelayDefinition, ContractsAndExtensionDescriptions) {
  EXPECT_EQ(relay_definition(row("write_bytes")).result_contract,
            *row("write_bytes").result_contract);
  EXPECT_EQ(relay_definition(row("stat_path")).result_contract, kNativeContract);
  EXPECT_EQ(relay_definition(row("read_image")).result_contract, kNativeContract);
  for (std::string_view name : {"external_mcp", "code_query"}) {
    const HandToolSpec& spec = row(name);
    EXPECT_EQ(relay_definition(spec).description,
              std::string(*spec.runtime_description) + " " + std::string(spec.guidance))
        << name;
    EXPECT_EQ(relay_definition(spec).result_contract, *spec.result_contract) << name;
  }
}

TEST(ArgumentSchema, Kinds) {
  const auto write_bytes = relay_definition(row("write_bytes"));
  EXPECT_EQ(
      (*write_bytes.input_schema)["properties"]["bytes"].dump(),
      R"({"items":{"maximum":255,"minimum":0,"type":"integer"},"minItems":0,"type":"array"})");
  HandToolArg bounded;
  bounded.kind = ArgKind::Integer;
  bounded.minimum = 2.9;
  bounded.maximum = 9007199254740991.0;
  bounded.description = "d";
  EXPECT_EQ(argument_schema(bounded).dump(),
            R"({"description":"d","maximum":9007199254740991,"minimum":2,"type":"integer"})");
  HandToolArg nullable;
  nullable.kind = ArgKind::NullableString;
  EXPECT_EQ(argument_schema(nullable).dump(), R"({"type":["string","null"]})");
  HandToolArg files;
  files.kind = ArgKind::FileArray;
  files.max_items = 0;
  const json f = argument_schema(files);
  EXPECT_EQ(f["minItems"], 1);
  EXPECT_FALSE(f.contains("maxItems"));
  EXPECT_EQ(f["items"]["required"], json::array({"path", "content"}));
}

TEST(RuntimeCatalog, OffersByFlags) {
  const Catalog narrow = runtime_catalog(false, false);
  for (const auto& tool : narrow.tools) {
    const HandToolSpec& spec = row(tool.name);
    EXPECT_NE(spec.family, kFamilyWrite) << tool.name;
    for (Capability c : spec.capabilities) {
      EXPECT_NE(c, Capability::ProcessExecute) << tool.name;
      EXPECT_NE(c, Capability::ProcessManage) << tool.name;
    }
  }
  const Catalog wide = runtime_catalog(true, true);
  EXPECT_GT(wide.tools.size(), narrow.tools.size());
  for (std::string_view never : {"exec", "exec_control", "app_manage", "resource_search",
                                 "resource_get", "agent_sessions", "hand_batch", "brbase_fetch"}) {
    EXPECT_EQ(find(wide, never), nullptr) << never;
  }
  const ToolDefinition* list = find(narrow, "list_dir");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ((*list->input_schema)["properties"].size(), 1U);
  EXPECT_TRUE((*list->input_schema)["properties"].contains("path"));
  EXPECT_FALSE(list->input_schema->contains("required"));
  const ToolDefinition* read = find(narrow, "read_file");
  ASSERT_NE(read, nullptr);
  EXPECT_TRUE((*read->input_schema)["properties"].contains("maxChars"));
  EXPECT_EQ((*read->input_schema)["required"], json::array({"path"}));
  EXPECT_EQ(read->description, *row("read_file").runtime_description);
}

TEST(ApiActions, ExternalMcpArgumentsAsText) {
  const json schema = {{"type", "object"},
                       {"properties", {{"arguments", {{"type", "object"}}}}},
                       {"required", {"server"}}};
  EXPECT_EQ(api_parameters("read_file", schema), schema);
  const json mcp = api_parameters("external_mcp", schema);
  EXPECT_EQ(mcp["properties"]["arguments"]["type"], "string");
  EXPECT_EQ(mcp["required"], schema["required"]);
  Catalog catalog;
  catalog.tools.push_back(relay_definition(row("external_mcp")));
  const json actions = api_actions(catalog);
  ASSERT_EQ(actions.size(), 1U);
  EXPECT_EQ(actions[0]["name"], "external_mcp");
  EXPECT_EQ(actions[0]["parameters"]["properties"]["arguments"]["description"],
            kExternalMcpArgumentsDescription);
}

}  // namespace
}  // namespace orrery_protocol::hand::relay
