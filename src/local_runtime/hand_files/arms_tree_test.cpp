#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "local_runtime/hand_files/fixture_for_test.hpp"

namespace local_runtime::hand_files::test {
namespace {

using nlohmann::json;

namespace fs = std::filesystem;

class TreeTools : public HandFixture {
protected:
  TreeTools() {
    put("src/a.txt", "a");
    put("src/b/c.txt", "c");
    put("src/b/d.txt", "d");
  }
  [[nodiscard]] std::string abs(const char* rel) const { return (root_ / rel).string(); }
};

TEST_F(TreeTools, MkdirAndRemove) {
  auto made = run("mkdir", json{{"path", "new/deep"}});
  ASSERT_TRUE(made.has_value()) << made.error().display();
  EXPECT_EQ(made->dump(), R"({"path":"new/deep","tool":"mkdir"})");
  EXPECT_TRUE(fs::is_directory(root_ / "new/deep"));
  EXPECT_TRUE(run("mkdir", json{{"path", "new/deep"}}).has_value());
  EXPECT_TRUE(refused(run("mkdir", json{{"path", "src/a.txt"}}), "invalid_path",
                      "target exists and is not a directory (" + abs("src/a.txt") + ")"));

  auto not_empty = run("remove", json{{"path", "src/b"}});
  ASSERT_FALSE(not_empty.has_value());
  EXPECT_EQ(not_empty.error().code, "io");
  EXPECT_TRUE(exists("src/b/c.txt"));
  EXPECT_TRUE(refused(run("remove", json{{"path", "."}, {"recursive", true}}), "invalid_path",
                      "cannot remove the workspace root (" + root_.string() + ")"));
  EXPECT_TRUE(exists("src/a.txt"));

  fs::create_directory_symlink(root_ / "src", root_ / "link");
  ASSERT_TRUE(run("remove", json{{"path", "link"}, {"recursive", true}}).has_value());
  EXPECT_FALSE(exists("link"));
  EXPECT_TRUE(exists("src/b/d.txt"));
  auto removed = run("remove", json{{"path", "src"}, {"recursive", true}});
  ASSERT_TRUE(removed.has_value()) << removed.error().display();
  EXPECT_EQ(removed->dump(), R"({"path":"src","tool":"remove"})");
  EXPECT_FALSE(exists("src"));
}

TEST_F(TreeTools, CopyAndMoveOutcomes) {
  auto copied = run("copy", json{{"from", "src"}, {"to", "dst"}});
  ASSERT_TRUE(copied.has_value()) << copied.error().display();
  EXPECT_EQ(copied->dump(), R"({"from":"src","to":"dst","tool":"copy"})");
  EXPECT_EQ(get("dst/b/d.txt"), "d");
  struct Case {
    const char* name;
    const char* tool;
    json args;
    const char* code;
    std::string message;
  };
  const Case cases[] = {
      {"exists",
       "copy",
       {{"from", "src/a.txt"}, {"to", "dst/a.txt"}},
       "invalid_path",
       "destination exists (" + abs("dst/a.txt") + ")"},
      {"directory not replaced",
       "copy",
       {{"from", "src"}, {"to", "dst"}, {"overwrite", true}},
       "invalid_path",
       "destination exists and is not replaced (" + abs("dst") + ")"},
      {"same path",
       "copy",
       {{"from", "src"}, {"to", "src"}},
       "invalid_path",
       "source and destination are the same path (" + abs("src") + ")"},
      {"into itself",
       "move_path",
       {{"from", "src"}, {"to", "src/b/inner"}},
       "invalid_path",
       "destination is inside the source directory (" + abs("src/b/inner") + ")"},
      {"parent missing",
       "copy",
       {{"from", "src/a.txt"}, {"to", "none/x"}},
       "not_found",
       "destination parent does not exist (" + abs("none") + ")"},
      {"source missing", "copy", {{"from", "ghost"}, {"to", "g2"}}, "not_found", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run(c.tool, c.args);
    ASSERT_FALSE(r.has_value()) << r->dump();
    EXPECT_EQ(r.error().code, c.code) << r.error().message;
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message, c.message);
    }
  }
  EXPECT_FALSE(exists("none"));
  put("dst/a.txt", "old");
  ASSERT_TRUE(run("copy", json{{"from", "src/a.txt"}, {"to", "dst/a.txt"}, {"overwrite", true}}));
  EXPECT_EQ(get("dst/a.txt"), "a");
  auto moved = run("move_path", json{{"from", "src/b"}, {"to", "moved"}});
  ASSERT_TRUE(moved.has_value()) << moved.error().display();
  EXPECT_EQ(get("moved/c.txt"), "c");
  EXPECT_FALSE(exists("src/b"));
}

// The whole tree is authorised before anything changes; the first refusal in walk order wins.
TEST_F(TreeTools, TreeCheckRefusesBeforeAnythingChanges) {
  const json deny_b = {{"schema", "orrery.workspace-scope.v1"},
                       {"read", {"**"}},
                       {"write", {"**"}},
                       {"deny", {"src/b/d.txt", "src/b/c.txt"}}};
  for (const char* tool : {"copy", "move_path"}) {
    SCOPED_TRACE(tool);
    EXPECT_TRUE(
        refused(run(tool, json{{"from", "src"}, {"to", "dst"}, {"orreryWorkspaceScope", deny_b}}),
                "workspace_scope_denied", "src/b/c.txt is denied by the issued Workspace scope"));
  }
  EXPECT_TRUE(refused(
      run("remove", json{{"path", "src"}, {"recursive", true}, {"orreryWorkspaceScope", deny_b}}),
      "workspace_scope_denied", "src/b/c.txt is denied by the issued Workspace scope"));
  // Destinations need write access even when the source may be read.
  const json write_dst_only = {{"schema", "orrery.workspace-scope.v1"},
                               {"read", {"**"}},
                               {"write", {"dst", "dst/a.txt", "dst/b"}}};
  EXPECT_TRUE(refused(
      run("copy", json{{"from", "src"}, {"to", "dst"}, {"orreryWorkspaceScope", write_dst_only}}),
      "workspace_scope_outside", "dst/b/c.txt is outside the issued Workspace scope"));
  // A move takes write access on the source tree, a copy only read access.
  const json write_all_dst = {
      {"schema", "orrery.workspace-scope.v1"}, {"read", {"**"}}, {"write", {"dst", "dst/**"}}};
  EXPECT_TRUE(
      refused(run("move_path",
                  json{{"from", "src"}, {"to", "dst"}, {"orreryWorkspaceScope", write_all_dst}}),
              "workspace_scope_outside", "src is outside the issued Workspace scope"));
  // An authority that denies one nested entry.
  const auto deny_d = with_grant(grant(orrery_protocol::hand::Capability::FileWrite,
                                       hand::Policy::Deny, (root_ / "src/b/d.txt").string()));
  EXPECT_TRUE(refused(run("remove", json{{"path", "src"}, {"recursive", true}}, &deny_d),
                      "permission_denied",
                      "file resource is outside the granted capability or scope"));
  EXPECT_FALSE(exists("dst"));
  EXPECT_TRUE(exists("src/b/d.txt"));
  EXPECT_TRUE(exists("src/b/c.txt"));
  ASSERT_TRUE(
      run("copy", json{{"from", "src"}, {"to", "dst"}, {"orreryWorkspaceScope", write_all_dst}}));
  EXPECT_EQ(get("dst/b/c.txt"), "c");
}

TEST_F(TreeTools, TreeCheckWalksDepthFirstInNameOrderWithoutEnteringLinks) {
  fs::create_directory_symlink(dir_.path() / "outside", root_ / "src" / "b" / "out");
  std::vector<std::string> seen;
  const CallerHook hook = [&](orrery_protocol::hand::Capability capability,
                              std::string_view requested,
                              const fs::path&) -> std::expected<void, HandFileError> {
    seen.push_back(std::string(hand::name_of(capability)) + ":" + std::string(requested));
    return {};
  };
  ASSERT_TRUE(run("copy", json{{"from", "src"}, {"to", "dst"}}, &authority_, std::nullopt, hook));
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "file_read:src", "file_write:dst", "file_read:src/a.txt",
                      "file_write:dst/a.txt", "file_read:src/b", "file_write:dst/b",
                      "file_read:src/b/c.txt", "file_write:dst/b/c.txt", "file_read:src/b/d.txt",
                      "file_write:dst/b/d.txt", "file_read:src/b/out", "file_write:dst/b/out"}));
  EXPECT_TRUE(fs::is_symlink(root_ / "dst/b/out"));
}

TEST_F(TreeTools, TreeCheckRefusesNamesItCannotTellApart) {
  // A name that is not UTF-8 lists as its replacement text; a sibling that really has that
  // name must not let the walk pass for both while the removal takes both.
  fs::create_directories(root_ / "d" / "x\xff");
  put("d/x\xff/secret", "s");
  fs::create_directories(root_ / "d" / "x\xef\xbf\xbd");
  const auto deny = with_grant(grant(orrery_protocol::hand::Capability::FileWrite,
                                     hand::Policy::Deny, (root_ / "d/x\xff/secret").string()));
  auto removed = run("remove", json{{"path", "d"}, {"recursive", true}}, &deny);
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error().code, "invalid_path");
  EXPECT_TRUE(exists("d/x\xff/secret"));
  EXPECT_FALSE(run("move_path", json{{"from", "d"}, {"to", "e"}}, &deny).has_value());
  EXPECT_TRUE(exists("d/x\xff/secret"));
}

}  // namespace
}  // namespace local_runtime::hand_files::test
