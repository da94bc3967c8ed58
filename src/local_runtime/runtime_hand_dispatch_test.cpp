#include <algorithm>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "local_runtime/hand/permissions.hpp"
#include "local_runtime/runtime.hpp"
#include "local_runtime/runtime/fixture_for_test.hpp"

namespace local_runtime::runtime {
namespace {

using Json = nlohmann::json;
namespace proto = orrery_protocol::hand;
using hand::hand_permissions;
using hand::hand_permissions_for;
using hand::with_hand_permissions;
using HandDispatch = runtime::test::RuntimeFixture;

bool has(const std::vector<proto::ToolDefinition>& tools, std::string_view name) {
  return std::any_of(tools.begin(), tools.end(), [name](const auto& t) { return t.name == name; });
}

config::ClientConfig with_cloud(const std::filesystem::path& root, const char* cloud) {
  config::ClientConfig config = config::ClientConfig::example(root);
  config.cloud = config::JsonValue(Json::parse(cloud));
  return config;
}

TEST(HandPermissions, ReadsDefaultsAndRefusals) {
  const config::ClientConfig bare = config::ClientConfig::example("/w");
  auto unbound = hand_permissions_for(bare, std::nullopt);
  ASSERT_TRUE(unbound.has_value());
  ASSERT_TRUE(unbound->has_value());
  const auto owner =
      proto::Permissions::on_whole_filesystem(proto::Permissions::device_owner("/w"));
  EXPECT_EQ((*unbound)->device, owner);
  EXPECT_EQ((*unbound)->local, owner);
  EXPECT_TRUE((*unbound)->bindings.empty());
  EXPECT_FALSE(hand_permissions_for(bare, "L1")->has_value());
  EXPECT_FALSE(hand_permissions(bare)->has_value());

  struct Case {
    const char* name;
    const char* cloud;
    bool ok;
  };
  const Case cases[] = {
      {"null owner switch", R"({"handPermissions":{"ownerFullAccess":null}})", true},
      {"text owner switch", R"({"handPermissions":{"ownerFullAccess":"yes"}})", false},
      {"unknown member", R"({"handPermissions":{"owner":{}}})", false},
      {"cloud not an object", R"([1])", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = hand_permissions(with_cloud("/w", c.cloud));
    EXPECT_EQ(got.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(got.error().code_text(), "config");
      EXPECT_EQ(got.error().message.rfind("invalid handPermissions: ", 0), 0u);
    } else if (std::string_view(c.name) == "null owner switch") {
      ASSERT_TRUE(got->has_value());
      EXPECT_FALSE((*got)->owner_full_access.has_value());
    }
  }
}

TEST(HandPermissions, StoresIntoTheCloudSection) {
  proto::HandPermissions permissions;
  permissions.owner_full_access = true;
  config::ClientConfig fresh =
      with_hand_permissions(config::ClientConfig::example("/w"), permissions);
  ASSERT_TRUE(fresh.cloud.has_value());
  EXPECT_EQ(fresh.cloud->get().size(), 1u);
  EXPECT_EQ(*hand_permissions(fresh).value(), permissions);
  config::ClientConfig kept = with_hand_permissions(
      with_cloud("/w", R"({"apiBase":"https://x","handPermissions":1})"), permissions);
  EXPECT_EQ(kept.cloud->get()["apiBase"], "https://x");
  EXPECT_EQ(*hand_permissions(kept).value(), permissions);
}

TEST_F(HandDispatch, CatalogOfABoundCallerWithoutPermissions) {
  auto tools = runtime_->hand_catalog("L1", true, true);
  ASSERT_TRUE(tools.has_value()) << tools.error().message;
  for (const char* kept : {"read_file", "write_file", "list_dir", "run_command", "read_image"}) {
    EXPECT_TRUE(has(*tools, kept)) << kept;
  }
  for (const char* gone : {"search_files", "apply_patch", "file_watch", "browser_read",
                           "external_mcp", "code_query", "stat_path"}) {
    EXPECT_FALSE(has(*tools, gone)) << gone;
  }
  EXPECT_TRUE(
      runtime_->authorize_hand_call("L1", "apply_patch", root_, Json::object()).has_value());
  auto search = runtime_->search_hand_files_for_owner("L1", "o", root_, Json::object(), {});
  ASSERT_FALSE(search.has_value());
  EXPECT_EQ(search.error().code, "permission_denied");
  EXPECT_EQ(search.error().message, "Runtime search requires explicit FileRead permissions");
  auto via_dispatch =
      runtime_->execute_hand_file("L1", "search_files", root_ / "missing", Json::object());
  ASSERT_FALSE(via_dispatch.has_value());
  EXPECT_EQ(via_dispatch.error().code, "permission_denied");
}

TEST_F(HandDispatch, CatalogOfTheDefaultOwnerFollowsFlagsAndServerTables) {
  auto tools = runtime_->hand_catalog(std::nullopt, true, true);
  ASSERT_TRUE(tools.has_value()) << tools.error().message;
  EXPECT_TRUE(has(*tools, "search_files"));
  EXPECT_TRUE(has(*tools, "run_command"));
  EXPECT_FALSE(has(*tools, "external_mcp"));
  EXPECT_FALSE(has(*tools, "code_query"));
  EXPECT_FALSE(has(runtime_->hand_catalog(std::nullopt, true, false).value(), "run_command"));

  {
    auto inner = runtime_->lock();
    config::McpStdioConfig server;
    server.executable = "/bin/true";
    server.cwd = "/";
    inner->config.mcp_servers.emplace("srv", server);
  }
  auto with_mcp = runtime_->hand_catalog(std::nullopt, true, true);
  ASSERT_TRUE(with_mcp.has_value());
  const auto it = std::find_if(with_mcp->begin(), with_mcp->end(),
                               [](const auto& t) { return t.name == "external_mcp"; });
  ASSERT_NE(it, with_mcp->end());
  EXPECT_EQ((*it->input_schema)["properties"]["server"]["enum"], Json::array({"srv"}));
}

TEST_F(HandDispatch, McpCallsRefuseWhileTheHandIsAbsent) {
  auto refused = run(runtime_->execute_hand_mcp_authorized("o", Json{{"server", "srv"}}, {}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "unavailable");
  EXPECT_EQ(refused.error().message, "the MCP hand is not available in this build");
}

TEST_F(HandDispatch, UnreadablePermissionsRefuseEveryEntry) {
  {
    auto inner = runtime_->lock();
    inner->config.cloud = config::JsonValue(Json::parse(R"({"handPermissions":{"owner":{}}})"));
  }
  auto catalog = runtime_->hand_catalog(std::nullopt, true, true);
  ASSERT_FALSE(catalog.has_value());
  EXPECT_EQ(catalog.error().message.rfind("invalid handPermissions: ", 0), 0u);
  auto call = runtime_->authorize_hand_call(std::nullopt, "read_file", root_, Json::object());
  ASSERT_FALSE(call.has_value());
  EXPECT_EQ(call.error().code_text(), "permission_config_invalid");
  EXPECT_EQ(call.error().message, catalog.error().message);
  auto file = runtime_->execute_hand_file(std::nullopt, "stat_path", root_, Json{{"path", "."}});
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().code, "permission_config_invalid");
}

TEST_F(HandDispatch, FileDispatchRunsUnderTheCallersAuthority) {
  tmp_.write("a.txt", "hello");
  auto stat =
      runtime_->execute_hand_file(std::nullopt, "stat_path", root_, Json{{"path", "a.txt"}});
  ASSERT_TRUE(stat.has_value()) << stat.error().display();
  auto missing = runtime_->execute_hand_file(std::nullopt, "search_files", root_ / "nope",
                                             Json{{"query", "x"}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "not_found");
  EXPECT_EQ(runtime_->io_calls().size(), 0u);
  auto found =
      runtime_->execute_hand_file(std::nullopt, "search_files", root_, Json{{"query", "hello"}});
  ASSERT_TRUE(found.has_value()) << found.error().display();
  EXPECT_EQ(runtime_->io_calls().size(), 0u);  // the registration ends with the search
  auto no_authority =
      runtime_->search_hand_files_authorized("o", root_, Json{{"query", "x"}}, std::nullopt);
  ASSERT_FALSE(no_authority.has_value());
  EXPECT_EQ(no_authority.error().code, "permission_denied");
}

}  // namespace
}  // namespace local_runtime::runtime
