#include "orrery_protocol/hand/tools.hpp"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orrery_protocol::hand {
namespace {

using Json = nlohmann::json;

TEST(HandToolTable, HasFiftyFourUniqueRowsInOrder) {
  const auto table = hand_tool_table();
  ASSERT_EQ(table.size(), 54u);
  EXPECT_EQ(table.front().name, "list_dir");
  EXPECT_EQ(table[3].name, "exec");
  EXPECT_EQ(table.back().name, "hand_batch");
  std::set<std::string_view> names;
  for (const HandToolSpec& row : table) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_TRUE(row.family == "read" || row.family == "write") << row.name;
    EXPECT_FALSE(row.description.empty()) << row.name;
    if (row.runtime_properties) {
      // Every runtime property and required name is a declared argument.
      for (std::string_view p : *row.runtime_properties) {
        EXPECT_TRUE(std::any_of(row.arguments.begin(), row.arguments.end(),
                                [&](const HandToolArg& a) { return a.name == p; }))
            << row.name << " " << p;
      }
      EXPECT_TRUE(row.runtime_description.has_value()) << row.name;
    }
  }
}

TEST(HandToolTable, RelayOfferedRowsAndFlags) {
  std::vector<std::string_view> offered;
  for (const HandToolSpec& row : hand_tool_table()) {
    if (row.relay_offered) {
      offered.push_back(row.name);
    }
  }
  const std::vector<std::string_view> expected = {
      "list_dir",     "read_file",       "write_file",   "exec",
      "replace_text", "stat_path",       "search_files", "exec_control",
      "app_manage",   "resource_search", "resource_get", "agent_sessions"};
  EXPECT_EQ(offered, expected);
  EXPECT_TRUE(relay::operation("write_file")->multi_file);
  const HandToolSpec* list_dir = relay::operation("list_dir");
  ASSERT_NE(list_dir, nullptr);
  EXPECT_EQ(list_dir->arguments.back().name, "recursive");
  EXPECT_TRUE(list_dir->arguments.back().hidden);
  EXPECT_TRUE(list_dir->arguments.back().refuse_true);
  EXPECT_EQ(list_dir->arguments[2].aliases.front(), "dirsOnly");
  const HandToolSpec* read_file = relay::operation("read_file");
  EXPECT_FALSE(read_file->arguments[1].min_items.has_value());
  EXPECT_EQ(read_file->arguments[1].max_items, 8u);
  EXPECT_EQ(*relay::operation("read_bytes")->arguments[1].maximum, 9007199254740991.0);
  EXPECT_EQ(relay::operation("exec")->native_hidden->size(), 2u);
  EXPECT_EQ(relay::operation("exec")->native_enums[0].argument, "shell");
  EXPECT_EQ(*relay::operation("list_dir")->result_contract,
            "tool,path,entries containing name and dir");
  EXPECT_EQ(*relay::operation("stat_path")->runtime_description,
            "Report path metadata on the Dezi; missing paths return exists=false. Runtime returns "
            "the actual WorkspaceFs FileStat fields.");
}

TEST(HandToolLookups, PredicatesFollowTheCapabilities) {
  struct Case {
    std::string_view tool;
    bool mutating, browser, desktop, http, extension, explicit_grant;
  };
  const Case cases[] = {
      {"read_file", false, false, false, false, false, false},
      {"browser_read", false, true, false, false, false, false},
      {"desktop_capture", false, false, true, false, false, false},
      {"replace_text", true, false, false, false, false, false},
      {"http_request", true, false, false, true, false, false},
      {"code_query", true, false, false, false, true, false},
      {"exec_control", true, false, false, false, false, false},
      {"browser_upload", true, true, false, false, false, false},
      {"http_download", true, false, false, true, false, false},
      {"read_image", false, false, false, false, false, false},
      {"read_bytes", false, false, false, false, false, true},
      {"remove", true, false, false, false, false, true},
      {"hand_batch", false, false, false, false, false, false},
      {"brbase_fetch", false, false, false, false, false, false},
      {"", false, false, false, false, false, false},
      {"READ_FILE", false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    EXPECT_EQ(is_mutating(c.tool), c.mutating);
    EXPECT_EQ(is_browser(c.tool), c.browser);
    EXPECT_EQ(is_desktop(c.tool), c.desktop);
    EXPECT_EQ(is_http(c.tool), c.http);
    EXPECT_EQ(is_extension(c.tool), c.extension);
    EXPECT_EQ(needs_explicit_file_grant(c.tool), c.explicit_grant);
  }
  EXPECT_TRUE(required_capabilities("").empty());
  EXPECT_EQ(file_tool(""), FileTool::None);
  EXPECT_EQ(static_cast<int>(file_tool("nope")), 17);
  EXPECT_FALSE(legacy_capability("").has_value());
  EXPECT_EQ(legacy_capability("exec"), "write");
  EXPECT_EQ(required_capabilities("copy"),
            (std::vector<Capability>{Capability::FileRead, Capability::FileWrite}));
  EXPECT_EQ(file_tool("delete_notebook_cell"), FileTool::DeleteNotebookCell);
}

TEST(CommandOwner, BelongsOnlyToTheFullBindingId) {
  const std::string owner = binding_command_owner("b1", "r9");
  EXPECT_EQ(owner, "lease:b1\nrun:r9");
  EXPECT_TRUE(command_belongs_to_binding(owner, "b1"));
  EXPECT_FALSE(command_belongs_to_binding(owner, "b"));
  EXPECT_TRUE(command_belongs_to_binding("b1", "b1"));
  EXPECT_FALSE(command_belongs_to_binding("lease:b1\n", "b1"));
}

TEST(ToolDefinitionJson, WritesFieldOrderAndReadsStrictly) {
  ToolDefinition tool;
  tool.name = "read_file";
  tool.description = "d";
  tool.result_contract = "c";
  tool.capabilities = {Capability::FileRead};
  *tool.input_schema = Json::parse(R"({"type":"object","properties":{}})");
  tool.policy = Policy::Ask;
  const std::string text = to_json_text(tool);
  EXPECT_EQ(
      text,
      R"({"name":"read_file","description":"d","inputSchema":{"properties":{},"type":"object"},"resultContract":"c","capabilities":["file_read"],"policy":"ask"})");
  Json with_extra = Json::parse(text);
  with_extra["extra"] = 1;
  const auto back = read_tool_definition(with_extra);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, tool);

  Json missing = Json::parse(text);
  missing.erase("policy");
  EXPECT_EQ(read_tool_definition(missing).error().message, "missing field `policy`");
  EXPECT_EQ(read_tool_definition(Json(1)).error().message,
            "invalid type: integer `1`, expected struct ToolDefinition");
  // The array form is read in order: a bad element before the surplus is what is reported.
  EXPECT_EQ(read_catalog(Json::array({1, 2})).error().message,
            "invalid type: integer `1`, expected a sequence");
  EXPECT_EQ(read_catalog(Json::array({Json::array(), 2})).error().message,
            "invalid length 2, expected fewer elements in array");
  EXPECT_EQ(read_catalog(Json("x")).error().message,
            R"(invalid type: string "x", expected struct Catalog)");
  Catalog catalog;
  catalog.tools.push_back(tool);
  const auto read_back = read_catalog(Json::parse(to_json_text(catalog)));
  ASSERT_TRUE(read_back.has_value()) << read_back.error().message;
  EXPECT_EQ(read_back->tools.at(0), tool);
}

TEST(CatalogMcpTools, ProjectsEveryToolWithMeta) {
  Catalog catalog;
  ToolDefinition tool;
  tool.name = "stat_path";
  tool.description = "d";
  tool.result_contract = "c";
  tool.capabilities = {Capability::FileRead};
  *tool.input_schema = Json::object();
  catalog.tools.push_back(tool);
  EXPECT_EQ(
      catalog.mcp_tools().dump(),
      R"([{"_meta":{"capabilities":["file_read"],"policy":"allow","resultContract":"c"},"description":"d","inputSchema":{},"name":"stat_path"}])");
  EXPECT_EQ(catalog_query().dump(), R"({"handCatalog":true})");
}

}  // namespace
}  // namespace orrery_protocol::hand
