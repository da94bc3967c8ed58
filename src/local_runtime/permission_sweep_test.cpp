#include "local_runtime/permission_sweep.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "local_runtime/hand/permissions.hpp"
#include "local_runtime/hand_watch/subscriptions.hpp"
#include "testing/temp_dir.hpp"

namespace local_runtime::permission_sweep {
namespace {

namespace fs = std::filesystem;
namespace proto = orrery_protocol::hand;

proto::Grant extension(std::string server, proto::ExtensionKind kind) {
  proto::Grant grant;
  grant.capability = proto::Capability::Extension;
  grant.policy = proto::Policy::Allow;
  grant.extensions.push_back(proto::ExtensionResource{std::move(server), kind, {"*"}, {"*"}});
  return grant;
}

proto::Grant file_read(std::string root) {
  proto::Grant grant;
  grant.capability = proto::Capability::FileRead;
  grant.policy = proto::Policy::Allow;
  grant.roots = {std::move(root)};
  return grant;
}

// A document whose binding "b" may read `readable` and use the MCP server "m" and the language
// server "l"; unbound callers get nothing.
config::ClientConfig configured(const fs::path& root, const fs::path& readable) {
  proto::Permissions granted;
  granted.grants = {extension("m", proto::ExtensionKind::Mcp),
                    extension("l", proto::ExtensionKind::Lsp), file_read(readable.string())};
  proto::HandPermissions permissions;
  permissions.device = granted;
  permissions.bindings["b"] = granted;
  return hand::with_hand_permissions(config::ClientConfig::example(root), permissions);
}

TEST(PermissionSweep, OwnerBinding) {
  struct Case {
    std::string_view owner;
    std::optional<std::string> binding;
  };
  const Case cases[] = {
      {"lease:b\nrun:r", "b"},   {"lease:b\nrun:r\nrun:s", "b"},
      {"lease:b", std::nullopt}, {"client", std::nullopt},
      {"", std::nullopt},        {"lease:\nrun:r", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.owner);
    EXPECT_EQ(owner_binding(c.owner), c.binding);
  }
}

TEST(PermissionSweep, AuthorityOfOwners) {
  const config::ClientConfig bare = config::ClientConfig::example("/w");
  EXPECT_TRUE(owner_authority(bare, "client")->has_value());
  EXPECT_FALSE(owner_authority(bare, "lease:b\nrun:r")->has_value());
  config::ClientConfig broken = bare;
  broken.cloud = config::JsonValue(nlohmann::json{{"handPermissions", 1}});
  EXPECT_FALSE(owner_authority(broken, "client").has_value());
  EXPECT_FALSE(keep_mcp_session(broken, "client", "m"));
}

TEST(PermissionSweep, FileUrls) {
  EXPECT_EQ(file_url_path("file:///a/b%20c.txt"), fs::path("/a/b c.txt"));
  EXPECT_EQ(file_url_path("file://localhost/a"), fs::path("/a"));
  EXPECT_EQ(file_url_path("file://server/a"), std::nullopt);
  EXPECT_EQ(file_url_path("https:///a"), std::nullopt);
  EXPECT_EQ(file_url_path("file:///a%2"), std::nullopt);
  EXPECT_EQ(file_url_path("file:///a%00b"), std::nullopt);
}

TEST(PermissionSweep, SessionsFollowTheGrants) {
  orrery_testing::TempDir tmp;
  tmp.write("in/doc.rs", "x");
  tmp.write("out/doc.rs", "x");
  const config::ClientConfig config = configured(tmp.path(), tmp.path() / "in");
  const std::string bound = "lease:b\nrun:r";
  EXPECT_TRUE(keep_mcp_session(config, bound, "m"));
  EXPECT_TRUE(keep_mcp_session(config, bound, "l"));  // allowed as a language server
  EXPECT_FALSE(keep_mcp_session(config, bound, "x"));
  EXPECT_FALSE(keep_mcp_session(config, "lease:other\nrun:r", "m"));

  const std::vector<std::string> inside = {"file://" + (tmp.path() / "in/doc.rs").string()};
  const std::vector<std::string> outside = {"file://" + (tmp.path() / "in/doc.rs").string(),
                                            "file://" + (tmp.path() / "out/doc.rs").string()};
  const std::vector<std::string> remote = {"file://host/x"};
  EXPECT_TRUE(keep_lsp_session(config, bound, "l", tmp.path(), std::nullopt));
  EXPECT_TRUE(keep_lsp_session(config, bound, "l", tmp.path(), inside));
  EXPECT_FALSE(keep_lsp_session(config, bound, "l", tmp.path(), outside));
  EXPECT_FALSE(keep_lsp_session(config, bound, "l", tmp.path(), remote));
  EXPECT_FALSE(keep_lsp_session(config, bound, "x", tmp.path(), std::nullopt));
}

TEST(PermissionSweep, FileWatchDecisions) {
  orrery_testing::TempDir tmp;
  tmp.write("in/a.txt", "x");
  tmp.write("out/b.txt", "x");
  const config::ClientConfig config = configured(tmp.path(), tmp.path() / "in");
  hand_watch::Subscription watch;
  watch.owner = "lease:b\nrun:r";
  watch.root = tmp.path();
  watch.path = "in";
  EXPECT_TRUE(file_watch_allowed(config, watch).has_value());

  watch.path = "out";
  EXPECT_FALSE(file_watch_allowed(config, watch).has_value());

  watch.path = "in";
  watch.owner = "lease:b\nrun:r";
  const auto removed = file_watch_allowed(config::ClientConfig::example(tmp.path()), watch);
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error().code, "permission_denied");
  EXPECT_EQ(removed.error().message, "FileRead grant removed");

  config::ClientConfig broken = config;
  broken.cloud = config::JsonValue(nlohmann::json{{"handPermissions", 1}});
  EXPECT_EQ(file_watch_allowed(broken, watch).error().code, "permission_config_invalid");

  watch.root = tmp.path() / "gone";
  EXPECT_FALSE(file_watch_allowed(config, watch).has_value());
}

}  // namespace
}  // namespace local_runtime::permission_sweep
