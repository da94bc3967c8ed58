#include "local_runtime/config/servers.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace local_runtime::config {
namespace {

using Json = nlohmann::json;

TEST(McpServerConfig, ReadsShapesAndRefusesWhatFitsNeither) {
  struct Case {
    const char* name;
    const char* json;
    int shape;  // 0 stdio, 1 http, -1 refused
  };
  const Case cases[] = {
      {"stdio without transport", R"({"executable":"/bin/x","cwd":"/w"})", 0},
      {"stdio with transport", R"({"transport":"stdio","executable":"/bin/x","cwd":"/w"})", 0},
      {"http", R"({"transport":"streamable_http","url":"https://h/mcp"})", 1},
      {"http without url", R"({"transport":"streamable_http"})", -1},
      {"stdio without cwd", R"({"executable":"/bin/x"})", -1},
      {"mixed url and executable",
       R"({"transport":"streamable_http","url":"u","executable":"/bin/x","cwd":"/w"})", -1},
      {"misspelt member", R"({"executable":"/bin/x","cwd":"/w","argz":[]})", -1},
      {"provided without tool", R"({"executable":"/x","cwd":"/w","provides":{"a":{}}})", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = read_mcp_server(Json::parse(c.json));
    if (c.shape < 0) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), "data did not match any variant of untagged enum McpServerConfig");
    } else {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(static_cast<int>(got->index()), c.shape);
    }
  }
}

TEST(McpServerConfig, WritesMembersInOrderAndOptionalTailOnlyWhenSet) {
  auto stdio = read_mcp_server(Json::parse(R"({"executable":"/bin/x","cwd":"/w","provides":{}})"));
  ASSERT_TRUE(stdio.has_value());
  auto written = write_mcp_server(*stdio);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(
      written->dump(),
      R"({"transport":"stdio","executable":"/bin/x","args":[],"cwd":"/w","env":{},"env_refs":{}})");

  auto full = read_mcp_server(Json::parse(
      R"({"plugin":"p","provides":{"cap":{"arguments":["q"],"tool":"t"}},"executable":"/x","cwd":"/w"})"));
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(write_mcp_server(*full)->dump(),
            R"({"transport":"stdio","executable":"/x","args":[],"cwd":"/w","env":{},"env_refs":{},)"
            R"("provides":{"cap":{"tool":"t","arguments":["q"]}},"plugin":"p"})");

  auto http = read_mcp_server(
      Json::parse(R"({"transport":"streamable_http","url":"u","header_refs":{"A":"env:X"}})"));
  ASSERT_TRUE(http.has_value());
  EXPECT_EQ(
      write_mcp_server(*http)->dump(),
      R"({"transport":"streamable_http","url":"u","headers":{},"header_refs":{"A":"env:X"}})");

  McpStdioConfig bad;
  bad.executable = std::string("/bin/\xff");
  bad.cwd = "/w";
  auto refused = write_mcp_server(bad);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "path contains invalid UTF-8 characters");
}

TEST(McpServerConfig, EqualityComparesPathsByComponent) {
  McpStdioConfig a;
  a.executable = "/usr/bin/srv";
  a.cwd = "/w";
  a.args = {"1", "2"};
  McpStdioConfig b = a;
  b.executable = "/usr//bin/srv/";
  EXPECT_EQ(McpServerConfig(a), McpServerConfig(b));
  b.args = {"2", "1"};
  EXPECT_NE(McpServerConfig(a), McpServerConfig(b));
  McpHttpConfig h;
  EXPECT_NE(McpServerConfig(a), McpServerConfig(h));
  b = a;
  b.plugin = "p";
  EXPECT_NE(a, b);
}

TEST(LspServerConfig, ReadsRequiredMembersAndWritesAllEight) {
  auto missing = read_lsp_server(
      Json::parse(R"({"executable":"/x","workspace_root":"/w","language_id":"rust"})"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("extensions"), std::string::npos);

  auto unknown = read_lsp_server(Json::parse(R"({"executable":"/x","bogus":1})"));
  ASSERT_FALSE(unknown.has_value());

  auto wrong = read_lsp_server(Json::parse("[1]"));
  ASSERT_FALSE(wrong.has_value());

  auto ok = read_lsp_server(Json::parse(
      R"({"executable":"/x","workspace_root":"/w","language_id":"rust","extensions":["rs"]})"));
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(write_lsp_server(*ok)->dump(),
            R"({"executable":"/x","args":[],"workspace_root":"/w","language_id":"rust",)"
            R"("extensions":["rs"],"env":{},"env_refs":{},"initialization_options":null})");

  LspServerConfig other = *ok;
  other.workspace_root = "/w/";
  EXPECT_EQ(*ok, other);
  other.initialization_options = JsonValue(Json::object());
  EXPECT_NE(*ok, other);
}

}  // namespace
}  // namespace local_runtime::config
