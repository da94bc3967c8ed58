#include "local_runtime/live_config.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "local_runtime/hand_watch/subscriptions.hpp"
#include "local_runtime/runtime.hpp"
#include "testing/temp_dir.hpp"
#include "workspace_fs/platform/native_watcher.hpp"

namespace local_runtime::live_config {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

class LiveConfigTest : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(tmp_.path() / "root");
    fs::create_directories(tmp_.path() / "other");
    auto built = runtime::LocalRuntime::from_config(
        config::ClientConfig::example(tmp_.path() / "root"), io_.get_executor());
    ASSERT_TRUE(built.has_value()) << built.error().message;
    runtime_ = std::move(*built);
  }
  orrery_testing::TempDir tmp_;
  boost::asio::io_context io_;
  std::shared_ptr<runtime::LocalRuntime> runtime_;
};

TEST_F(LiveConfigTest, StatusOfANewRuntime) {
  auto s = status(*runtime_);
  EXPECT_TRUE(s.accepting);
  EXPECT_FALSE(s.paused);
  EXPECT_EQ(s.execution_count, 0u);
  EXPECT_TRUE(s.workspace_ok);
  ASSERT_FALSE(s.workspaces.empty());
  EXPECT_EQ(s.workspaces.front(), tmp_.path() / "root");
  EXPECT_EQ(s.ai, (config::CapabilityStatus{false, "not configured"}));
  runtime_->set_accepting(false);
  s = status(*runtime_);
  EXPECT_FALSE(s.accepting);
  EXPECT_TRUE(s.paused);
}

TEST_F(LiveConfigTest, WorkspaceList) {
  fs::create_symlink(tmp_.path() / "other", tmp_.path() / "link");
  const auto stored = apply_workspaces(*runtime_, {tmp_.path() / "other", tmp_.path() / "link"});
  ASSERT_TRUE(stored.has_value()) << stored.error().message;
  EXPECT_EQ(*stored, std::vector<fs::path>{tmp_.path() / "other"});

  struct Case {
    std::string_view name;
    std::vector<fs::path> entries;
    std::string message;
  };
  tmp_.write("file", "x");
  const std::vector<Case> refusals = {
      {"relative", {tmp_.path() / "root", "rel"}, "workspaces entry rel must be an absolute path"},
      {"missing",
       {tmp_.path() / "gone"},
       "workspaces entry " + (tmp_.path() / "gone").string() +
           ": No such file or directory (os error 2)"},
      {"file",
       {tmp_.path() / "file"},
       "workspaces entry " + (tmp_.path() / "file").string() + " is not a directory"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    const auto got = apply_workspaces(*runtime_, c.entries);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().code, RuntimeErrorCode::Config);
    EXPECT_EQ(got.error().message, c.message);
    EXPECT_EQ(runtime_->config().workspaces, std::vector<fs::path>{tmp_.path() / "other"});
  }
  EXPECT_TRUE(apply_workspaces(*runtime_, {})->empty());
}

TEST_F(LiveConfigTest, WorkspaceRoot) {
  const auto created = apply_workspace_root(*runtime_, tmp_.path() / "new/deep");
  ASSERT_TRUE(created.has_value()) << created.error().message;
  EXPECT_EQ(*created, tmp_.path() / "new/deep");
  EXPECT_TRUE(fs::is_directory(*created));
  const auto s = status(*runtime_);
  EXPECT_EQ(s.workspace_root, *created);
  EXPECT_TRUE(s.workspace_ok);
  EXPECT_EQ(runtime_->config().workspace_root, *created);

  tmp_.write("afile", "x");
  const auto file = apply_workspace_root(*runtime_, tmp_.path() / "afile");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().message, "workspace_root must be a directory");
  const auto relative = apply_workspace_root(*runtime_, "rel");
  ASSERT_FALSE(relative.has_value());
  EXPECT_EQ(relative.error().message, "workspace_root must be an absolute path");
  EXPECT_EQ(runtime_->config().workspace_root, *created);
}

TEST_F(LiveConfigTest, AiAndCloudSections) {
  const Json ai{
      {"connections",
       {{{"id", "c"}, {"wire", "codex_cli_native"}, {"executable", "/bin/c"}, {"model", "m"}}}}};
  ASSERT_TRUE(apply_ai(*runtime_, &ai).has_value());
  EXPECT_EQ(status(*runtime_).ai,
            (config::CapabilityStatus{true, "1 codex_cli_native connection(s)"}));
  const Json bad{{"connections", Json::array()}};
  EXPECT_FALSE(apply_ai(*runtime_, &bad).has_value());
  EXPECT_EQ(runtime_->config().ai->get(), ai);
  const Json retired{{"connections", {{{"id", "r"}, {"wire", "claude_cli"}}}}};
  EXPECT_FALSE(apply_ai(*runtime_, &retired).has_value());
  ASSERT_TRUE(apply_ai(*runtime_, nullptr).has_value());
  EXPECT_FALSE(runtime_->config().ai.has_value());

  const Json cloud{{"wire", "orrery_0_100_66"},
                   {"base_url", "https://c"},
                   {"tenant_id", "t"},
                   {"token_ref", "env:T"}};
  ASSERT_TRUE(apply_cloud(*runtime_, &cloud).has_value());
  Json inline_token = cloud;
  inline_token["token"] = "tok-123456789";
  const auto refused = apply_cloud(*runtime_, &inline_token);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message.find("tok-123456789"), std::string::npos);
  EXPECT_EQ(runtime_->config().cloud->get(), cloud);
  EXPECT_EQ(status(*runtime_).cloud.reason, "orrery_0_100_66 configured; registration is explicit");
}

std::shared_ptr<hand_mcp::Entry> mcp_session(std::string owner,
                                             std::string server,
                                             config::McpServerConfig entry = {}) {
  auto session = std::make_shared<hand_mcp::Entry>();
  session->owner = std::move(owner);
  session->server = std::move(server);
  session->config = std::move(entry);
  return session;
}

TEST_F(LiveConfigTest, McpServerTable) {
  config::McpHttpConfig http;
  http.url = "https://mcp.test";
  config::McpHttpConfig other = http;
  other.url = "https://other.test";
  const std::map<std::string, config::McpServerConfig> servers{{"s", http}, {"t", http}};
  EXPECT_TRUE(apply_mcp_servers(*runtime_, servers));
  const auto same = mcp_session("client", "s", http);
  const auto changed = mcp_session("client", "t", http);
  const auto gone = mcp_session("lease:b\nrun:r", "u", http);
  for (const auto& s : {same, changed, gone}) {
    runtime_->mcp().insert(s);
  }
  EXPECT_FALSE(apply_mcp_servers(*runtime_, servers));
  EXPECT_EQ(runtime_->mcp().size(), 3u);

  EXPECT_TRUE(apply_mcp_servers(*runtime_, {{"s", http}, {"t", other}}));
  EXPECT_EQ(runtime_->mcp().size(), 1u);
  EXPECT_FALSE(same->cancel->raised());
  EXPECT_FALSE(changed->cancel->raised());  // dropped from the table, not signalled
  EXPECT_TRUE(gone->cancel->raised());
  EXPECT_TRUE(apply_mcp_servers(*runtime_, {}));
  EXPECT_TRUE(runtime_->config().mcp_servers.empty());
  EXPECT_TRUE(same->cancel->raised());
}

TEST_F(LiveConfigTest, CloudEditSweepsHandlesThatLostTheirGrant) {
  namespace proto = orrery_protocol::hand;
  proto::Grant mcp;
  mcp.capability = proto::Capability::Extension;
  mcp.policy = proto::Policy::Allow;
  mcp.extensions.push_back(proto::ExtensionResource{"m", proto::ExtensionKind::Mcp, {"*"}, {"*"}});
  proto::Grant network;
  network.capability = proto::Capability::Network;
  network.policy = proto::Policy::Allow;
  network.networks.push_back(proto::NetworkResource{});
  proto::HandPermissions permissions;
  permissions.device.grants = {mcp, network};
  permissions.local = permissions.device;
  permissions.bindings["b"] = permissions.device;
  const Json section{{"handPermissions", proto::to_json_value(permissions)}};

  const std::string bound = "lease:b\nrun:r";
  const std::string stranger = "lease:c\nrun:r";
  const auto kept = mcp_session(bound, "m");
  const auto wrong_server = mcp_session(bound, "x");
  const auto unknown_binding = mcp_session(stranger, "m");
  const auto unbound = mcp_session("client", "m");
  for (const auto& s : {kept, wrong_server, unknown_binding, unbound}) {
    runtime_->mcp().insert(s);
  }
  auto socket = std::make_shared<hand_http::websocket::Connection>();
  socket->owner = bound;
  socket->target = "wss://chat.test/socket";
  runtime_->websockets().insert("ws1", socket);
  auto bad_target = std::make_shared<hand_http::websocket::Connection>();
  bad_target->owner = bound;
  bad_target->target = "not a url";
  runtime_->websockets().insert("ws2", bad_target);
  auto events = std::make_shared<hand_http::sse::Subscription>();
  events->owner = stranger;
  events->target = "https://feed.test/events";
  runtime_->sse().insert("sse1", events);
  auto lsp = std::make_shared<hand_lsp::Entry>();
  lsp->owner = bound;
  lsp->server = "rust";
  runtime_->lsp().insert(lsp);

  // A refused section changes nothing and closes nothing.
  const Json refused{{"wire", "other"}};
  EXPECT_FALSE(apply_cloud(*runtime_, &refused).has_value());
  EXPECT_EQ(runtime_->mcp().size(), 4u);

  ASSERT_TRUE(apply_cloud(*runtime_, &section).has_value());
  EXPECT_FALSE(kept->cancel->raised());
  EXPECT_FALSE(unbound->cancel->raised());
  EXPECT_TRUE(wrong_server->cancel->raised());
  EXPECT_TRUE(unknown_binding->cancel->raised());
  EXPECT_EQ(runtime_->mcp().size(), 2u);
  EXPECT_FALSE(socket->cancel->raised());
  EXPECT_TRUE(bad_target->cancel->raised());
  EXPECT_EQ(runtime_->websockets().size(), 1u);
  EXPECT_TRUE(events->cancel->raised());
  EXPECT_EQ(runtime_->sse().size(), 0u);
  EXPECT_TRUE(lsp->cancel->raised());  // no language-server grant
  EXPECT_EQ(runtime_->lsp().size(), 0u);

  // Removing the permissions leaves bound handles without any; unbound ones get the defaults.
  ASSERT_TRUE(apply_cloud(*runtime_, nullptr).has_value());
  EXPECT_TRUE(kept->cancel->raised());
  EXPECT_FALSE(unbound->cancel->raised());
  EXPECT_TRUE(socket->cancel->raised());
  EXPECT_EQ(runtime_->mcp().size(), 1u);
  EXPECT_FALSE(runtime_->config().cloud.has_value());
}

// A native watcher whose unwatch fails, so closing its watch cannot be confirmed.
class FailingUnwatch final : public workspace_fs::platform::NativeWatcher {
public:
  std::expected<void, std::string> watch(const fs::path&, bool) override { return {}; }
  std::expected<void, workspace_fs::platform::UnwatchError> unwatch(const fs::path&) override {
    return std::unexpected(workspace_fs::platform::UnwatchError{
        workspace_fs::platform::UnwatchErrorCode::Os, "busy (os error 16)"});
  }
};

std::shared_ptr<hand_watch::Subscription> file_watch(std::string owner,
                                                     const fs::path& root,
                                                     std::string path,
                                                     bool failing_close = false) {
  auto w = std::make_shared<hand_watch::Subscription>();
  w->owner = std::move(owner);
  w->root = root;
  w->path = std::move(path);
  w->changes = std::make_shared<hand_watch::Changes>();
  if (failing_close) {
    w->watch.emplace(root, std::make_shared<workspace_fs::SinkCell>(),
                     std::make_unique<FailingUnwatch>());
  }
  return w;
}

TEST_F(LiveConfigTest, CloudEditSweepsFileWatches) {
  namespace proto = orrery_protocol::hand;
  const fs::path root = tmp_.path() / "root";
  fs::create_directories(root / "in");
  fs::create_directories(root / "out");
  proto::Grant read;
  read.capability = proto::Capability::FileRead;
  read.policy = proto::Policy::Allow;
  read.roots = {(root / "in").string()};
  proto::HandPermissions permissions;
  permissions.device.grants = {read};
  permissions.local = permissions.device;
  permissions.bindings["b"] = permissions.device;
  const Json section{{"handPermissions", proto::to_json_value(permissions)}};

  const std::string bound = "lease:b\nrun:r";
  const auto kept = file_watch(bound, root, "in");
  const auto outside = file_watch(bound, root, "out");
  const auto stranger = file_watch("lease:c\nrun:r", root, "in");
  for (const auto& [id, w] : {std::pair{"w1", kept}, {"w2", outside}, {"w3", stranger}}) {
    runtime_->file_watches().insert(id, w);
  }
  const auto version = kept->changes->take(1).version;

  ASSERT_TRUE(apply_cloud(*runtime_, &section).has_value());
  EXPECT_EQ(runtime_->file_watches().size(), 1u);
  ASSERT_NE(runtime_->file_watches().find("w1"), nullptr);
  const auto woken = kept->changes->take(1);
  EXPECT_GT(woken.version, version);  // kept watches are woken
  EXPECT_FALSE(woken.reason.has_value());
  EXPECT_EQ(outside->changes->take(1).reason, "permission_changed");
  EXPECT_EQ(stranger->changes->take(1).reason, "permission_changed");

  // A close that cannot be confirmed fails the edit, yet the section and the removal stand.
  const auto stuck = file_watch(bound, root, ".", /*failing_close=*/true);
  runtime_->file_watches().insert("w4", stuck);
  const auto failed = apply_cloud(*runtime_, nullptr);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code_text(), "stop_unconfirmed");
  EXPECT_EQ(failed.error().message,
            "watch_release_failed: watch_release_failed: native unwatch failed: busy (os error "
            "16)");
  EXPECT_FALSE(runtime_->config().cloud.has_value());
  EXPECT_EQ(runtime_->file_watches().size(), 0u);  // no grant is left for the binding
  EXPECT_EQ(stuck->changes->take(1).reason, "permission_changed");
  EXPECT_EQ(kept->changes->take(1).reason, "permission_changed");
}

}  // namespace
}  // namespace local_runtime::live_config
