#include "local_runtime/hand_watch/subscriptions.hpp"

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orrery_protocol/hand/tools.hpp"
#include "testing/temp_dir.hpp"
#include "workspace_fs/path.hpp"
#include "workspace_fs/platform/native_watcher.hpp"

namespace local_runtime::hand_watch {
namespace {

namespace fs = std::filesystem;
using orrery_protocol::hand::Capability;
using orrery_protocol::hand::Grant;
using orrery_protocol::hand::Policy;

workspace_fs::FileChange change(std::string path, bool rescan = false, bool root_changed = false) {
  workspace_fs::FileChange c;
  c.kind = "modify";
  c.detail = "Modify(Data(Content))";
  c.paths = {fs::path(std::move(path))};
  c.rescan = rescan;
  c.root_changed = root_changed;
  return c;
}

orrery_protocol::hand::Authority allow_read(const fs::path& root) {
  orrery_protocol::hand::Authority a;
  a.device.grants = {Grant{Capability::FileRead, Policy::Allow, {root.native()}}};
  a.binding = a.device;
  return a;
}

// A native watcher whose unwatch fails, to exercise release failures.
class FailingUnwatch final : public workspace_fs::platform::NativeWatcher {
public:
  std::expected<void, std::string> watch(const fs::path&, bool) override { return {}; }
  std::expected<void, workspace_fs::platform::UnwatchError> unwatch(const fs::path&) override {
    return std::unexpected(workspace_fs::platform::UnwatchError{
        workspace_fs::platform::UnwatchErrorCode::Os, "busy (os error 16)"});
  }
};

std::shared_ptr<Subscription> subscription(std::string owner, bool failing = false) {
  auto s = std::make_shared<Subscription>();
  s->owner = std::move(owner);
  s->root = "/ws";
  s->path = ".";
  s->changes = std::make_shared<Changes>();
  if (failing) {
    s->watch.emplace("/ws", std::make_shared<workspace_fs::SinkCell>(),
                     std::make_unique<FailingUnwatch>());
  }
  return s;
}

TEST(ChangesQueue, BoundedWithOverflowAndEnd) {
  Changes q;
  for (std::size_t i = 0; i < kQueueCapacity; ++i) {
    q.push(change("/ws/f" + std::to_string(i)));
  }
  q.push(change("/ws/dropped"));
  auto t = q.take(1000);
  EXPECT_EQ(t.items.size(), 512u);
  EXPECT_TRUE(t.overflow);
  EXPECT_FALSE(q.take(10).overflow);
  q.push(change("/ws/r", true));
  auto r = q.take(10);
  EXPECT_EQ(r.items.size(), 1u);
  EXPECT_TRUE(r.overflow);
  q.push(change("/ws/gone", false, true));
  const auto version = q.take(0).version;
  q.push(change("/ws/after"));
  auto after = q.take(10);
  EXPECT_EQ(after.version, version);
  EXPECT_EQ(after.reason, "root_removed_or_replaced");
  ASSERT_EQ(after.items.size(), 1u);
  EXPECT_EQ(after.items[0].paths[0], "/ws/gone");
}

TEST(FileWatchesRelease, OwnerBindingAndEmptyKey) {
  using orrery_protocol::hand::binding_command_owner;
  FileWatches table;
  table.insert("a", subscription(binding_command_owner("b1", "r1")));
  table.insert("b", subscription("b1"));
  table.insert("c", subscription(binding_command_owner("b10", "r1")));
  table.insert("d", subscription("other"));
  auto d = table.find("d");
  ASSERT_TRUE(table.close_matching("b1", true).has_value());
  EXPECT_EQ(table.size(), 2u);
  EXPECT_TRUE(table.find("c") != nullptr);
  ASSERT_TRUE(table.close_matching("", false).has_value());
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(d->changes->take(1).reason, "canceled");

  table.insert("e", subscription("x", true));
  table.insert("f", subscription("x"));
  auto failed = table.close_matching("x", false);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, "watch_release_failed");
  EXPECT_EQ(failed.error().message,
            "watch_release_failed: native unwatch failed: busy (os error 16)");
  EXPECT_EQ(table.size(), 0u);
}

TEST(CheckPath, RootScopesAndReconcile) {
  orrery_testing::TempDir tmp;
  fs::create_directories(tmp.path() / "ws/src");
  fs::create_directories(tmp.path() / "ws/secret");
  const auto root = *workspace_fs::canonicalize_existing_dir(tmp.path() / "ws");
  const auto auth = allow_read(root);
  auto dot = check_path(root, auth, ".", {nullptr, nullptr, nullptr, nullptr});
  ASSERT_TRUE(dot.has_value()) << dot.error().display();
  EXPECT_EQ(*dot, root);
  const nlohmann::json scope = {
      {"schema", "orrery.workspace-scope.v1"}, {"read", {"**"}}, {"deny", {"secret/**"}}};
  auto denied = check_path(root, auth, "secret", {&scope, nullptr, nullptr, nullptr});
  ASSERT_FALSE(denied.has_value());
  EXPECT_EQ(denied.error().code, "workspace_scope_denied");
  EXPECT_TRUE(check_path(root, auth, (root / "src").native(), {nullptr, &scope, nullptr, nullptr})
                  .has_value());
  auto escape = check_path(root, auth, "../x", {nullptr, nullptr, nullptr, nullptr});
  ASSERT_FALSE(escape.has_value());
  EXPECT_EQ(escape.error().code, "path_escape");
  auto none = check_path(root, orrery_protocol::hand::Authority{}, "src",
                         {nullptr, nullptr, nullptr, nullptr});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().code, "permission_denied");

  FileWatches table;
  auto keep = subscription("o");
  keep->root = root;
  keep->path = "src";
  table.insert("k", keep);
  const auto before = keep->changes->take(0).version;
  ASSERT_TRUE(table.reconcile(std::nullopt, auth).has_value());
  EXPECT_EQ(table.size(), 1u);
  EXPECT_NE(keep->changes->take(0).version, before);
  ASSERT_TRUE(table.reconcile(std::string("o"), std::nullopt).has_value());
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(keep->changes->take(0).reason, "permission_changed");
}

TEST(BindingOwner, Rule) {
  using orrery_protocol::hand::binding_command_owner;
  using orrery_protocol::hand::command_belongs_to_binding;
  EXPECT_EQ(binding_command_owner("b", "r"), "lease:b\nrun:r");
  EXPECT_TRUE(command_belongs_to_binding("b", "b"));
  EXPECT_TRUE(command_belongs_to_binding("lease:b\nrun:r", "b"));
  EXPECT_FALSE(command_belongs_to_binding("lease:bb\nrun:r", "b"));
  EXPECT_FALSE(command_belongs_to_binding("lease:b", "b"));
}

}  // namespace
}  // namespace local_runtime::hand_watch
