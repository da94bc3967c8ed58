#include "workspace_fs/watch.hpp"

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"
#include "workspace_fs/path.hpp"

namespace workspace_fs {
namespace {

namespace fs = std::filesystem;

// Collects records delivered on the watcher's thread; waits on a condition, never sleeps.
struct Collector {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<FileChange> changes;

  FileChangeSink sink() {
    return [this](FileChange c) {
      std::lock_guard lock(mu);
      changes.push_back(std::move(c));
      cv.notify_all();
    };
  }
  // Waits until some record satisfies `pred` (up to a generous bound for slow machines).
  template <class Pred>
  bool wait_for(Pred pred) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const auto& c : changes) {
        if (pred(c)) {
          return true;
        }
      }
      return false;
    });
  }
  bool any(const std::function<bool(const FileChange&)>& pred) {
    std::lock_guard lock(mu);
    for (const auto& c : changes) {
      if (pred(c)) {
        return true;
      }
    }
    return false;
  }
};

bool names(const FileChange& c, const fs::path& p, std::string_view kind = {}) {
  if (!kind.empty() && c.kind != kind) {
    return false;
  }
  for (const auto& q : c.paths) {
    if (q == p) {
      return true;
    }
  }
  return false;
}

class Watch : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(tmp_.path() / "ws/sub");
    root_ = *canonicalize_existing_dir(tmp_.path() / "ws");
  }
  orrery_testing::TempDir tmp_;
  fs::path root_;
  WorkspaceFs ws() const { return WorkspaceFs(root_); }
};

TEST_F(Watch, RecursiveWatchReportsAnyDepthAndKinds) {
  Collector col;
  auto w = watch(ws(), ".", true, col.sink());
  ASSERT_TRUE(w.has_value()) << w.error();
  fs::create_directory(root_ / "sub/new");
  ASSERT_TRUE(
      col.wait_for([&](const FileChange& c) { return names(c, root_ / "sub/new", "create"); }));
  tmp_.write("ws/sub/new/deep.txt", "x");
  ASSERT_TRUE(col.wait_for(
      [&](const FileChange& c) { return names(c, root_ / "sub/new/deep.txt", "create"); }));
  fs::rename(root_ / "sub/new/deep.txt", root_ / "sub/new/renamed.txt");
  ASSERT_TRUE(col.wait_for(
      [&](const FileChange& c) { return names(c, root_ / "sub/new/renamed.txt", "rename"); }));
  tmp_.write("ws/sub/new/renamed.txt", "more");
  ASSERT_TRUE(col.wait_for(
      [&](const FileChange& c) { return names(c, root_ / "sub/new/renamed.txt", "modify"); }));
  EXPECT_FALSE(col.any([](const FileChange& c) { return c.root_changed || c.error; }));
  EXPECT_TRUE(std::move(*w).close().has_value());
}

// A folder moved out of a recursive watch reports nothing more under its old name; moved
// within the watch, it reports under its new name.
TEST_F(Watch, MovedFoldersReportTheirCurrentPaths) {
  fs::create_directories(root_ / "sub/old");
  fs::create_directories(root_ / "sub/away");
  Collector col;
  auto w = watch(ws(), ".", true, col.sink());
  ASSERT_TRUE(w.has_value()) << w.error();
  fs::rename(root_ / "sub/old", root_ / "moved");
  fs::rename(root_ / "sub/away", tmp_.path() / "gone");
  ASSERT_TRUE(
      col.wait_for([&](const FileChange& c) { return names(c, root_ / "sub/away", "rename"); }));
  tmp_.write("gone/inner.txt", "x");
  tmp_.write("ws/moved/inner.txt", "x");
  ASSERT_TRUE(col.wait_for(
      [&](const FileChange& c) { return names(c, root_ / "moved/inner.txt", "create"); }));
  EXPECT_FALSE(
      col.any([&](const FileChange& c) { return names(c, root_ / "sub/away/inner.txt"); }));
}

// Entries made in a new folder before its watch existed are still reported.
TEST_F(Watch, EntriesOfANewFolderAreReported) {
  Collector col;
  auto w = watch(ws(), ".", true, col.sink());
  ASSERT_TRUE(w.has_value()) << w.error();
  for (int round = 0; round < 20; ++round) {
    const auto dir = root_ / ("burst" + std::to_string(round));
    fs::create_directories(dir / "a/b");
    tmp_.write(fs::relative(dir / "a/b/f.txt", tmp_.path()).native(), "x");
    ASSERT_TRUE(col.wait_for([&](const FileChange& c) { return names(c, dir / "a/b/f.txt"); }))
        << dir;
  }
}

TEST_F(Watch, NonRecursiveSeesOnlyDirectChildren) {
  Collector col;
  auto w = watch(ws(), "", false, col.sink());
  ASSERT_TRUE(w.has_value()) << w.error();
  tmp_.write("ws/sub/inner.txt", "x");
  tmp_.write("ws/top.txt", "y");
  ASSERT_TRUE(col.wait_for([&](const FileChange& c) { return names(c, root_ / "top.txt"); }));
  EXPECT_FALSE(col.any([&](const FileChange& c) { return names(c, root_ / "sub/inner.txt"); }));
}

TEST_F(Watch, RemovedAndReplacedRootIsReported) {
  Collector col;
  auto w = watch(ws(), "sub", false, col.sink());
  ASSERT_TRUE(w.has_value()) << w.error();
  fs::remove_all(root_ / "sub");
  fs::create_directory(root_ / "sub");
  ASSERT_TRUE(col.wait_for([](const FileChange& c) {
    return c.root_changed && c.detail == "watch root removed or replaced";
  }));
  EXPECT_TRUE(std::move(*w).close().has_value());
}

TEST_F(Watch, RefusalsAndSilence) {
  ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
  auto fifo = watch(ws(), "fifo", false, [](FileChange) {});
  ASSERT_FALSE(fifo.has_value());
  EXPECT_EQ(fifo.error(), "watch target must be a regular file or directory");
  auto escape = watch(ws(), "..", true, [](FileChange) {});
  ASSERT_FALSE(escape.has_value());
  EXPECT_EQ(escape.error(), "path escapes the authorized workspace (..)");
  auto missing = watch(ws(), "nope", true, [](FileChange) {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  tmp_.write("ws/file.txt", "a");
  Collector col;
  auto w = watch(ws(), "file.txt", false, col.sink());
  ASSERT_TRUE(w.has_value()) << w.error();
  tmp_.write("ws/file.txt", "b");
  ASSERT_TRUE(col.wait_for([&](const FileChange& c) { return names(c, root_ / "file.txt"); }));
  w->silence();
  const auto before = [&] {
    std::lock_guard lock(col.mu);
    return col.changes.size();
  }();
  tmp_.write("ws/file.txt", "c");
  // Watch the folder too, so that once it has seen the write the silenced watch has had it too.
  Collector probe;
  auto p = watch(ws(), ".", false, probe.sink());
  ASSERT_TRUE(p.has_value());
  tmp_.write("ws/file.txt", "d");
  ASSERT_TRUE(probe.wait_for([&](const FileChange& c) { return names(c, root_ / "file.txt"); }));
  {
    std::lock_guard lock(col.mu);
    EXPECT_EQ(col.changes.size(), before);
  }
  EXPECT_TRUE(std::move(*w).close().has_value());
}

TEST(InWatch, ComponentRule) {
  EXPECT_TRUE(in_watch("/ws", "/ws", false));
  EXPECT_TRUE(in_watch("/ws", "/ws/a", false));
  EXPECT_FALSE(in_watch("/ws", "/ws/a/b", false));
  EXPECT_TRUE(in_watch("/ws", "/ws/a/b", true));
  EXPECT_FALSE(in_watch("/ws", "/wsx/a", true));
  EXPECT_FALSE(in_watch("/ws/f.txt", "/ws/g.txt", true));
}

}  // namespace
}  // namespace workspace_fs
