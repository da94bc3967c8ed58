#include "workspace_fs/files.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"
#include "workspace_fs/ops.hpp"
#include "workspace_fs/path.hpp"

namespace workspace_fs {
namespace {

namespace fs = std::filesystem;

class Tree : public ::testing::Test {
protected:
  void SetUp() override {
    tmp_.write("outside/secret.txt", "secret");
    tmp_.write("ws/src/a.txt", "A");
    tmp_.write("ws/src/sub/b.txt", "B");
    tmp_.write("ws/file.txt", "F");
    tmp_.write("ws/other.txt", "O");
    fs::create_directory(tmp_.path() / "ws/empty");
    root_ = *canonicalize_existing_dir(tmp_.path() / "ws");
    fs::create_symlink("file.txt", root_ / "flink");
    fs::create_directory_symlink("src", root_ / "dlink");
    fs::create_symlink(tmp_.path() / "outside/secret.txt", root_ / "out");
  }
  WorkspaceFs ws() const { return WorkspaceFs(root_); }
  bool no_temp_left() const {
    for (const auto& e : fs::directory_iterator(root_)) {
      const auto n = e.path().filename().native();
      if (n.starts_with(".") && n.ends_with(".tmp")) {
        return false;
      }
    }
    return true;
  }

  orrery_testing::TempDir tmp_;
  fs::path root_;
};

TEST_F(Tree, StatDescribesEntriesNotTargets) {
  auto link = ws().stat("out");
  ASSERT_TRUE(link.has_value()) << link.error().display();
  EXPECT_EQ(link->kind, EntryKind::Symlink);
  EXPECT_EQ(link->symlink_target, tmp_.path() / "outside/secret.txt");
  EXPECT_EQ(link->size, (tmp_.path() / "outside/secret.txt").native().size());
  ::chmod((root_ / "file.txt").c_str(), 0444);
  auto ro = ws().stat("file.txt");
  ASSERT_TRUE(ro.has_value());
  EXPECT_EQ(ro->kind, EntryKind::File);
  EXPECT_TRUE(ro->readonly);
  EXPECT_EQ(ro->size, 1u);
  EXPECT_TRUE(ro->modified_unix_secs.has_value());
  EXPECT_FALSE(ro->symlink_target.has_value());
  auto root = ws().stat("");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->kind, EntryKind::Directory);
}

TEST_F(Tree, MkdirCases) {
  EXPECT_TRUE(ws().mkdir("").has_value());
  EXPECT_TRUE(ws().mkdir("src").has_value());
  EXPECT_TRUE(ws().mkdir("a/b/c").has_value());
  EXPECT_TRUE(fs::is_directory(root_ / "a/b/c"));
  for (const char* p : {"file.txt", "dlink"}) {
    auto e = ws().mkdir(p);
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().message, "target exists and is not a directory");
  }
  auto out = ws().mkdir("out/x");
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().code_text(), "path_escape");
}

TEST_F(Tree, RemoveCases) {
  for (const char* p : {"", "."}) {
    auto e = ws().remove(p, true);
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().message, "cannot remove the workspace root");
    EXPECT_EQ(e.error().path, root_);
  }
  auto full = ws().remove("src", false);
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().code_text(), "io");
  EXPECT_EQ(full.error().source->value(), ENOTEMPTY);
  ASSERT_TRUE(ws().remove("dlink", true).has_value());
  EXPECT_TRUE(fs::exists(root_ / "src/sub/b.txt"));
  ASSERT_TRUE(ws().remove("out", false).has_value());
  EXPECT_TRUE(fs::exists(tmp_.path() / "outside/secret.txt"));
  ASSERT_TRUE(ws().remove("src", true).has_value());
  EXPECT_FALSE(fs::exists(root_ / "src"));
  auto missing = ws().remove("src", true);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code_text(), "not_found");
  ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
  auto fifo = ws().remove("fifo", false);
  ASSERT_FALSE(fifo.has_value());
  EXPECT_EQ(fifo.error().message, "unsupported file type");
}

TEST_F(Tree, CopyRefusals) {
  struct Case {
    const char* name;
    const char* src;
    const char* dst;
    bool overwrite;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {"same", "file.txt", "./file.txt", false, "invalid_path",
       "source and destination are the same path"},
      {"into itself", "src", "src/sub/copy", false, "invalid_path",
       "destination is inside the source directory"},
      {"root into itself", "", "x", false, "invalid_path",
       "destination is inside the source directory"},
      {"exists", "file.txt", "other.txt", false, "invalid_path", "destination exists"},
      {"onto directory", "file.txt", "empty", true, "invalid_path",
       "destination exists and is not replaced"},
      {"directory onto file", "src", "other.txt", true, "invalid_path",
       "destination exists and is not replaced"},
      {"root as destination", "file.txt", "", false, "invalid_path", "destination exists"},
      {"missing parent", "file.txt", "nope/x.txt", false, "not_found",
       "destination parent does not exist"},
      {"parent is file", "file.txt", "other.txt/x", false, "not_a_directory",
       "destination parent is not a directory"},
      {"missing source", "nope", "x", false, "not_found", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ws().copy(c.src, c.dst, c.overwrite);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code_text(), c.code);
    if (c.message != nullptr) {
      EXPECT_EQ(r.error().message, c.message);
    }
  }
}

TEST_F(Tree, CopyFilesLinksAndTrees) {
  ::chmod((root_ / "file.txt").c_str(), 0640);
  ASSERT_TRUE(ws().copy("file.txt", "copy.txt", false).has_value());
  EXPECT_EQ(tmp_.read("ws/copy.txt"), "F");
  EXPECT_EQ(fs::status(root_ / "copy.txt").permissions(), fs::perms(0640));
  ASSERT_TRUE(ws().copy("file.txt", "other.txt", true).has_value());
  EXPECT_EQ(tmp_.read("ws/other.txt"), "F");
  EXPECT_TRUE(no_temp_left());
  ASSERT_TRUE(ws().copy("out", "out2", false).has_value());
  EXPECT_EQ(fs::read_symlink(root_ / "out2"), tmp_.path() / "outside/secret.txt");
  ASSERT_TRUE(ws().copy("flink", "other.txt", true).has_value());
  EXPECT_TRUE(fs::is_symlink(root_ / "other.txt"));
  ASSERT_TRUE(ws().copy("src", "src2", false).has_value());
  EXPECT_EQ(tmp_.read("ws/src2/sub/b.txt"), "B");
  // A destination whose name takes the whole length a name may have is replaced as well.
  const std::string long_name(255, 'n');
  tmp_.write("ws/" + long_name, "old");
  auto long_copy = ws().copy("file.txt", long_name, true);
  ASSERT_TRUE(long_copy.has_value()) << long_copy.error().display();
  EXPECT_EQ(tmp_.read("ws/" + long_name), "F");
  EXPECT_TRUE(no_temp_left());
  // A failing replacing copy leaves the destination and no temporary file.
  ::chmod((root_ / "src/a.txt").c_str(), 0);
  if (::access((root_ / "src/a.txt").c_str(), R_OK) != 0) {
    auto r = ws().copy("src/a.txt", "copy.txt", true);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(tmp_.read("ws/copy.txt"), "F");
    EXPECT_TRUE(no_temp_left());
  }
}

TEST_F(Tree, MovePath) {
  auto root = ws().move_path("", "x", false);
  ASSERT_FALSE(root.has_value());
  EXPECT_EQ(root.error().message, "cannot move the workspace root");
  auto exists = ws().move_path("file.txt", "other.txt", false);
  ASSERT_FALSE(exists.has_value());
  EXPECT_EQ(exists.error().message, "destination exists");
  auto full = ws().move_path("file.txt", "src", true);
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().message, "destination directory is not empty");
  auto to_root = ws().move_path("file.txt", "", true);
  ASSERT_FALSE(to_root.has_value());
  EXPECT_EQ(to_root.error().message, "destination directory is not empty");
  ASSERT_TRUE(ws().move_path("src/sub", "empty", true).has_value());
  EXPECT_EQ(tmp_.read("ws/empty/b.txt"), "B");
  ASSERT_TRUE(ws().move_path("dlink", "moved_link", false).has_value());
  EXPECT_TRUE(fs::is_symlink(root_ / "moved_link"));
  ASSERT_TRUE(ws().move_path("file.txt", "other.txt", true).has_value());
  EXPECT_EQ(tmp_.read("ws/other.txt"), "F");
}

// Tree walks never follow a link: removing or copying a folder that holds links to the outside
// touches only the links.
TEST_F(Tree, TreeWalksNeverFollowLinks) {
  fs::create_directories(root_ / "tree/inner");
  fs::create_directory_symlink(tmp_.path() / "outside", root_ / "tree/inner/out_dir");
  fs::create_symlink(tmp_.path() / "outside/secret.txt", root_ / "tree/out_file");
  ASSERT_TRUE(ws().copy("tree", "tree2", false).has_value());
  EXPECT_TRUE(fs::is_symlink(root_ / "tree2/inner/out_dir"));
  EXPECT_TRUE(fs::is_symlink(root_ / "tree2/out_file"));
  ASSERT_TRUE(ws().remove("tree", true).has_value());
  ASSERT_TRUE(ws().remove("tree2", true).has_value());
  EXPECT_EQ(tmp_.read("outside/secret.txt"), "secret");
  EXPECT_FALSE(fs::exists(root_ / "tree"));
  // Through a link in an inner place, every operation is refused.
  fs::create_directory_symlink(tmp_.path() / "outside", root_ / "odir");
  EXPECT_EQ(ws().remove("odir/secret.txt", false).error().code_text(), "path_escape");
  EXPECT_EQ(ws().copy("odir/secret.txt", "stolen.txt", false).error().code_text(), "path_escape");
  EXPECT_EQ(ws().move_path("file.txt", "odir/planted.txt", false).error().code_text(),
            "path_escape");
  EXPECT_EQ(ws().stat("odir/secret.txt").error().code_text(), "path_escape");
  EXPECT_TRUE(fs::exists(tmp_.path() / "outside/secret.txt"));
  EXPECT_FALSE(fs::exists(tmp_.path() / "outside/planted.txt"));
}

TEST(TreeHelpers, TempSiblingAndParents) {
  const auto t = temp_sibling("/ws/dir/name.txt");
  EXPECT_EQ(t.parent_path(), "/ws/dir");
  const auto n = t.filename().native();
  EXPECT_TRUE(n.starts_with(".name.txt." + std::to_string(::getpid()) + ".")) << n;
  EXPECT_TRUE(n.ends_with(".tmp"));
  EXPECT_TRUE(temp_sibling("/ws/\xff").filename().native().starts_with(".entry."));
  EXPECT_TRUE(
      temp_sibling("/ws/" + std::string(255, 'n')).filename().native().starts_with(".entry."));
  auto none = ensure_parent_dir("/");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message, "path has no parent");
  EXPECT_TRUE(ensure_parent_dir("single").has_value());
  orrery_testing::TempDir tmp;
  std::filesystem::create_directory_symlink(tmp.path(), tmp.path() / "dlink");
  auto link = ensure_parent_dir(tmp.path() / "dlink/x");
  ASSERT_FALSE(link.has_value());
  EXPECT_EQ(link.error().message, "destination parent is not a directory");
}

}  // namespace
}  // namespace workspace_fs
