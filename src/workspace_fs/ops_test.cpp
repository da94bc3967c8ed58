#include "workspace_fs/ops.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "testing/file_size_limit.hpp"
#include "testing/kill_loop.hpp"
#include "testing/temp_dir.hpp"
#include "base/unique_fd.hpp"
#include "workspace_fs/beneath.hpp"
#include "workspace_fs/fd_io.hpp"
#include "workspace_fs/path.hpp"

namespace workspace_fs {
namespace {

namespace fs = std::filesystem;

class Ops : public ::testing::Test {
protected:
  void SetUp() override {
    tmp_.write("outside/secret.txt", "secret");
    fs::create_directory(tmp_.path() / "ws");
    root_ = *canonicalize_existing_dir(tmp_.path() / "ws");
  }
  void put(const std::string& rel, const std::string& content) const {
    tmp_.write("ws/" + rel, content);
  }
  std::string get(const std::string& rel) const { return tmp_.read("ws/" + rel); }

  orrery_testing::TempDir tmp_;
  fs::path root_;
  WorkspaceFs ws() const { return WorkspaceFs(root_); }
};

TEST_F(Ops, ReadBytesRanges) {
  put("f.txt", "0123456789");
  struct Case {
    const char* name;
    std::uint64_t offset;
    std::uint64_t max_len;
    std::string want;
  };
  const Case cases[] = {
      {"zero length", 3, 0, ""},   {"at end", 10, 5, ""},   {"past end", 99, 5, ""},
      {"last byte", 9, 1000, "9"}, {"middle", 2, 3, "234"}, {"whole", 0, 10, "0123456789"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ws().read_bytes("f.txt", c.offset, c.max_len);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->bytes, c.want);
    EXPECT_EQ(r->offset, c.offset);
    EXPECT_EQ(r->total_len, 10u);
  }
  auto dir = ws().read_bytes("", 0, 1);
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().message, "path is a directory");
}

TEST_F(Ops, ReadImageByContentAndLimit) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
  put("pic.jpg", png);
  put("real.jpg", "\xFF\xD8\xFF\xE0");
  put("two", "\xFF\xD8");
  auto img = ws().read_image("pic.jpg", png.size());
  ASSERT_TRUE(img.has_value()) << img.error().display();
  EXPECT_EQ(img->mime_type, "image/png");
  EXPECT_EQ(img->bytes, png);
  auto jpeg = ws().read_image("real.jpg", 100);
  ASSERT_TRUE(jpeg.has_value());
  EXPECT_EQ(jpeg->mime_type, "image/jpeg");
  auto big = ws().read_image("pic.jpg", png.size() - 1);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().code_text(), "too_large");
  EXPECT_EQ(big.error().message, "image is 12 bytes; limit is 11");
  auto tiny = ws().read_image("two", 100);
  ASSERT_FALSE(tiny.has_value());
  EXPECT_EQ(tiny.error().code_text(), "invalid_image");
  EXPECT_EQ(tiny.error().message, "file is not a PNG or JPEG image");
}

TEST_F(Ops, WriteFileCreatesParentsAndWritesThroughInsideLinks) {
  auto n = ws().write_file("a/b/c.txt", "data");
  ASSERT_TRUE(n.has_value()) << n.error().display();
  EXPECT_EQ(*n, 4u);
  EXPECT_EQ(get("a/b/c.txt"), "data");

  fs::create_symlink("a/b/c.txt", root_ / "link");
  ASSERT_TRUE(ws().write_file("link", "new").has_value());
  EXPECT_EQ(get("a/b/c.txt"), "new");
  EXPECT_TRUE(fs::is_symlink(root_ / "link"));

  fs::create_symlink("nowhere", root_ / "dangling");
  auto dangling = ws().write_file("dangling", "x");
  ASSERT_FALSE(dangling.has_value());
  EXPECT_EQ(dangling.error().code_text(), "not_found");

  auto dir = ws().write_file("", "x");
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().code_text(), "not_a_file");
  EXPECT_EQ(dir.error().message, "path is a directory");

  fs::create_symlink(tmp_.path() / "outside/secret.txt", root_ / "out");
  auto out = ws().write_file("out", "pwned");
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().code_text(), "path_escape");
  EXPECT_EQ(tmp_.read("outside/secret.txt"), "secret");
}

using orrery_testing::FileSizeLimit;

TEST_F(Ops, WriteFileReplacesWholeAndKeepsTheMode) {
  put("f.sh", "old");
  fs::permissions(root_ / "f.sh", static_cast<fs::perms>(0750));
  ASSERT_TRUE(ws().write_file("f.sh", "new").has_value());
  EXPECT_EQ(get("f.sh"), "new");
  EXPECT_EQ(fs::status(root_ / "f.sh").permissions(), static_cast<fs::perms>(0750));

  // A full device: the write fails and the old content stays, with no sibling left behind.
  const std::string big(64 * 1024, 'x');
  {
    FileSizeLimit limit(4096);
    auto full = ws().write_file("f.sh", big);
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error().code_text(), "io");
    EXPECT_FALSE(full.error().changed);
  }
  EXPECT_EQ(get("f.sh"), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);

  ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
  auto fifo = ws().write_file("fifo", "x");
  ASSERT_FALSE(fifo.has_value());
  EXPECT_EQ(fifo.error().code_text(), "not_a_file");
  EXPECT_TRUE(fs::is_fifo(root_ / "fifo"));
}

// The child of KilledWriteLeavesOldOrNew: rewrites the file through the workspace, alternating
// two contents of different lengths, until it is killed.
TEST(OpsKillLoop, Child) {
  const auto target = orrery_testing::kill_loop_target();
  if (!target) {
    GTEST_SKIP() << "runs only as the child of a kill loop";
  }
  const WorkspaceFs ws(*canonicalize_existing_dir(target->parent_path()));
  const std::string a(300000, 'a');
  const std::string b(200000, 'b');
  orrery_testing::kill_loop_ready();
  for (unsigned i = 0;; ++i) {
    (void)ws.write_file(target->filename().string(), i % 2 == 0 ? b : a);
  }
}

TEST_F(Ops, KilledWriteLeavesOldOrNew) {
  const std::string a(300000, 'a');
  const std::string b(200000, 'b');
  put("data.bin", a);
  fs::permissions(root_ / "data.bin", static_cast<fs::perms>(0640));
  orrery_testing::kill_loop("OpsKillLoop.Child", root_ / "data.bin", {}, [&](int) {
    const std::string now = get("data.bin");
    EXPECT_TRUE(now == a || now == b) << "torn file of " << now.size() << " bytes";
    EXPECT_EQ(fs::status(root_ / "data.bin").permissions(), static_cast<fs::perms>(0640));
  });
}

TEST_F(Ops, StreamsRefuseNonRegularFiles) {
  put("f.txt", "stream");
  auto fd = ws().open_read_stream("f.txt");
  ASSERT_TRUE(fd.has_value()) << fd.error().display();
  char buf[16] = {};
  EXPECT_EQ(::read(fd->get(), buf, sizeof buf), 6);
  ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
  for (const char* p : {"", "fifo"}) {
    auto bad = ws().open_read_stream(p);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message, "stream source is not a regular file");
  }
  // Content reads never block on a FIFO.
  auto fifo = ws().read_file("fifo");
  ASSERT_FALSE(fifo.has_value());
  EXPECT_EQ(fifo.error().code_text(), "not_a_file");

  // Writes never block on a FIFO that nobody reads; they fail instead.
  for (const bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "create_write_stream" : "write_file");
    std::atomic<int> written{-1};
    std::thread writer([&] {
      written = (stream ? ws().create_write_stream("fifo").has_value()
                        : ws().write_file("fifo", "x").has_value())
                    ? 1
                    : 0;
    });
    for (int i = 0; i < 500 && written.load() < 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (written.load() < 0) {
      // A reader lets the blocked writer go, so the test can end.
      base::UniqueFd reader(::open((root_ / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
      writer.join();
      FAIL() << "the write blocked on the FIFO";
    }
    writer.join();
    EXPECT_EQ(written.load(), 0);
  }

  auto w = ws().create_write_stream("new/out.bin");
  ASSERT_TRUE(w.has_value()) << w.error().display();
  EXPECT_EQ(::write(w->get(), "abc", 3), 3);
  w->reset();
  EXPECT_EQ(get("new/out.bin"), "abc");
  auto dir = ws().create_write_stream("new");
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().code_text(), "io");
}

TEST_F(Ops, ListDirSortsByBytesAndReportsLinks) {
  for (const char* n : {"Zeta", "alpha", "Beta", ".hidden"}) {
    put(n, "");
  }
  fs::create_directory(root_ / "dir");
  fs::create_directory_symlink("dir", root_ / "dlink");
  auto list = ws().list_dir(".");
  ASSERT_TRUE(list.has_value()) << list.error().display();
  std::string names;
  for (const auto& e : *list) {
    names += e.name + ":" + std::string(entry_kind_name(e.kind)) + " ";
  }
  EXPECT_EQ(names, ".hidden:File Beta:File Zeta:File alpha:File dir:Directory dlink:Symlink ");
  auto file = ws().list_dir("Zeta");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().code_text(), "not_a_directory");
  EXPECT_EQ(file.error().message, "path is not a directory");
}

TEST_F(Ops, ReadFileMissingAndDirectory) {
  auto missing = ws().read_file("nope.txt");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code_text(), "not_found");
  EXPECT_EQ(missing.error().path, root_ / "nope.txt");
  auto dir = ws().read_file(" ");
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().code_text(), "not_a_file");
}

TEST_F(Ops, ReadSmallFileStopsAtTheLimit) {
  put("empty.txt", "");
  put("ten.txt", "0123456789");
  struct Case {
    const char* name;
    const char* path;
    std::uint64_t limit;
    std::optional<std::string> want;  // nullopt: too large, nothing read
    const char* error = nullptr;      // code text of a refusal
  };
  const Case cases[] = {
      {"under the limit", "ten.txt", 11, "0123456789"},
      {"at the limit", "ten.txt", 10, "0123456789"},
      {"over the limit", "ten.txt", 9, std::nullopt},
      {"empty", "empty.txt", 0, ""},
      {"missing", "none.txt", 100, std::nullopt, "not_found"},
      {"directory", "", 100, std::nullopt, "not_a_file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ws().read_small_file(c.path, c.limit);
    if (c.error != nullptr) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().code_text(), c.error);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(*r, c.want);
  }
}

// A size taken before the read is only a hint: a file that grew or shrank since is read whole.
TEST_F(Ops, SizedReadFollowsTheFileNotTheHint) {
  const std::string big(200000, 'b');
  put("big.txt", big);
  struct Case {
    const char* name;
    std::uint64_t hint;
  };
  const Case cases[] = {{"exact", big.size()}, {"smaller", 10}, {"larger", big.size() * 2},
                        {"none", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::UniqueFd fd(::open((root_ / "big.txt").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    auto r = fd_io::read_all(fd.get(), c.hint);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, big);
  }
  auto whole = ws().read_file("big.txt");
  ASSERT_TRUE(whole.has_value()) << whole.error().display();
  EXPECT_EQ(*whole, big);
}

// A link swapped in after containment checked the path is refused when the operation opens it,
// whichever way the kernel walks the path.
TEST_F(Ops, BeneathRefusesLinkSwappedInAfterCheck) {
  for (bool walk : {false, true}) {
    SCOPED_TRACE(walk ? "component walk" : "openat2");
    beneath::force_component_walk_for_test(walk);
    fs::remove_all(root_ / "sub");
    put("sub/file.txt", "inside");
    auto resolved = ws().resolve("sub/file.txt");
    ASSERT_TRUE(resolved.has_value());
    // Swap the intermediate folder for a link to the outside folder.
    fs::rename(root_ / "sub", root_ / "sub.old");
    fs::create_directory_symlink(tmp_.path() / "outside", root_ / "sub");
    fs::copy_file(tmp_.path() / "outside/secret.txt", tmp_.path() / "outside/file.txt",
                  fs::copy_options::overwrite_existing);
    auto fd = beneath::open(root_, *resolved, O_RDONLY);
    ASSERT_FALSE(fd.has_value());
    EXPECT_EQ(fd.error(), ELOOP);
    EXPECT_EQ(beneath::error(fd.error(), *resolved).code_text(), "path_escape");
    // Swap the final file for a link as well.
    fs::remove(root_ / "sub");
    fs::rename(root_ / "sub.old", root_ / "sub");
    fs::remove(root_ / "sub/file.txt");
    fs::create_symlink(tmp_.path() / "outside/secret.txt", root_ / "sub/file.txt");
    auto last = beneath::open(root_, *resolved, O_RDONLY);
    ASSERT_FALSE(last.has_value());
    EXPECT_EQ(last.error(), ELOOP);
    auto parent = beneath::open_parent(root_, *resolved, false);
    ASSERT_TRUE(parent.has_value());
    EXPECT_EQ(parent->name, "file.txt");
    fs::remove_all(root_ / "sub");
    fs::create_directory_symlink(tmp_.path() / "outside", root_ / "sub");
    auto made = beneath::open_parent(root_, root_ / "sub/deeper/x", true);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error(), ELOOP);
    EXPECT_FALSE(fs::exists(tmp_.path() / "outside/deeper"));
    fs::remove(root_ / "sub");
  }
  beneath::force_component_walk_for_test(false);
}

// Races a folder against a link to the outside (swapped atomically, over and over) while file
// operations run through it: whatever the timing, nothing outside is read or written.
TEST_F(Ops, SwappingLinkRaceNeverReachesOutside) {
  put("sub/secret.txt", "inside");
  fs::create_directory_symlink(tmp_.path() / "outside", root_ / "swap");
  for (bool walk : {false, true}) {
    SCOPED_TRACE(walk ? "component walk" : "openat2");
    beneath::force_component_walk_for_test(walk);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      while (!stop.load()) {
        ::renameat2(AT_FDCWD, (root_ / "sub").c_str(), AT_FDCWD, (root_ / "swap").c_str(),
                    RENAME_EXCHANGE);
      }
    });
    int read_inside = 0;
    for (int i = 0; i < 3000; ++i) {
      auto r = ws().read_file("sub/secret.txt");
      if (r) {
        ASSERT_EQ(*r, "inside");
        ++read_inside;
      }
      (void)ws().write_file("sub/planted.txt", "pwned");
      (void)ws().remove("sub/secret.txt.gone", false);
      (void)ws().mkdir("sub/newdir");
    }
    stop.store(true);
    swapper.join();
    EXPECT_FALSE(fs::exists(tmp_.path() / "outside/planted.txt"));
    EXPECT_FALSE(fs::exists(tmp_.path() / "outside/newdir"));
    EXPECT_EQ(tmp_.read("outside/secret.txt"), "secret");
    // Put the real folder back in place for the next round.
    if (fs::is_symlink(root_ / "sub")) {
      ::renameat2(AT_FDCWD, (root_ / "sub").c_str(), AT_FDCWD, (root_ / "swap").c_str(),
                  RENAME_EXCHANGE);
    }
    RecordProperty(walk ? "reads_walk" : "reads_openat2", read_inside);
  }
  beneath::force_component_walk_for_test(false);
}

}  // namespace
}  // namespace workspace_fs
