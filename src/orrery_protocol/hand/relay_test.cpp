#include "orrery_protocol/hand/relay.hpp"

#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orrery_protocol::hand {
namespace {

const ToolDefinition* find(const Catalog& c, std::string_view name) {
  for (const auto& t : c.tools) {
    if (t.name == name) {
      return &t;
    }
  }
  return nullptr;
}

TEST(RuntimeCatalog, FlagsAndFixedExclusions) {
  const Catalog all = runtime_catalog(true, true);
  const Catalog none = runtime_catalog(false, false);
  for (const char* never : {"exec", "exec_control", "app_manage", "resource_search", "resource_get",
                            "agent_sessions", "hand_batch", "brbase_fetch"}) {
    EXPECT_EQ(find(all, never), nullptr) << never;
  }
  for (const auto& t : none.tools) {
    EXPECT_NE(relay::operation(t.name)->family, kFamilyWrite) << t.name;
    for (Capability c : t.capabilities) {
      EXPECT_NE(c, Capability::ProcessExecute) << t.name;
      EXPECT_NE(c, Capability::ProcessManage) << t.name;
    }
  }
  ASSERT_NE(find(all, "run_command"), nullptr);
  EXPECT_EQ(find(runtime_catalog(true, false), "run_command"), nullptr);
  EXPECT_EQ(find(runtime_catalog(false, true), "write_file"), nullptr);
  // Table order is kept.
  std::size_t last = 0;
  const auto table = hand_tool_table();
  for (const auto& t : all.tools) {
    std::size_t at = 0;
    while (table[at].name != t.name) {
      ++at;
    }
    EXPECT_GE(at, last);
    last = at;
  }
}

TEST(RuntimeCatalog, SchemasOfNamedProperties) {
  const Catalog all = runtime_catalog(true, true);
  const auto* list_dir = find(all, "list_dir");
  ASSERT_NE(list_dir, nullptr);
  const auto& schema = *list_dir->input_schema;
  EXPECT_EQ(schema["properties"].size(), 1u);
  EXPECT_TRUE(schema["properties"].contains("path"));
  EXPECT_FALSE(schema.contains("required"));
  EXPECT_EQ(schema["additionalProperties"], false);
  const auto* read_file = find(all, "read_file");
  ASSERT_NE(read_file, nullptr);
  EXPECT_TRUE((*read_file->input_schema)["properties"].contains("maxChars"));
  EXPECT_EQ((*read_file->input_schema)["required"], nlohmann::json::array({"path"}));
  const auto* write_bytes = find(all, "write_bytes");
  ASSERT_NE(write_bytes, nullptr);
  EXPECT_EQ((*write_bytes->input_schema)["properties"]["bytes"]["minItems"], 0);
}

}  // namespace
}  // namespace orrery_protocol::hand
