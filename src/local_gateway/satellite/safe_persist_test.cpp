#include "local_gateway/satellite/safe_persist.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/file_size_limit.hpp"
#include "testing/kill_loop.hpp"
#include "testing/temp_dir.hpp"

namespace local_gateway::satellite::safe_persist {
namespace {

namespace fs = std::filesystem;

// A uid no test user has, for foreign-owner rows (chown needs root).
constexpr uid_t kForeignUid = 54321;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    out.push_back(entry.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A root folder with a private anchor and a decoy folder that no write may ever reach.
class Tree {
public:
  Tree() : anchor(dir.path() / "anchor"), decoy(dir.path() / "decoy") {
    fs::create_directory(anchor);
    fs::create_directory(decoy);
    fs::permissions(anchor, fs::perms::owner_all);
  }
  orrery_testing::TempDir dir;
  fs::path anchor;
  fs::path decoy;
};

TEST(SafePersist, AttacksAreRefusedAndNothingIsWritten) {
  struct Case {
    std::string_view name;
    bool needs_root;
    std::function<void(Tree&)> setup;
    std::function<fs::path(Tree&)> anchor;
    std::function<fs::path(Tree&)> target;
    std::function<std::string(Tree&)> refusal;
  };
  const auto anchor = [](Tree& t) { return t.anchor; };
  const Case cases[] = {
      {"dot-dot leaves the anchor", false, [](Tree&) {}, anchor,
       [](Tree& t) { return t.anchor / ".." / "decoy" / "f.json"; },
       // The file's folder is checked first, so the refusal names it.
       [](Tree& t) { return "target escapes its anchor: " + t.decoy.string(); }},
      {"anchor is a link", false,
       [](Tree& t) { fs::create_directory_symlink(t.decoy, t.dir.path() / "link"); },
       [](Tree& t) { return t.dir.path() / "link"; },
       [](Tree& t) { return t.dir.path() / "link" / "f.json"; },
       [](Tree& t) { return "anchor is a symlink: " + (t.dir.path() / "link").string(); }},
      {"component is a link", false,
       [](Tree& t) { fs::create_directory_symlink(t.decoy, t.anchor / "sub"); }, anchor,
       [](Tree& t) { return t.anchor / "sub" / "f.json"; },
       [](Tree& t) { return "path component is a symlink: " + (t.anchor / "sub").string(); }},
      {"link above a folder not made yet", false,
       [](Tree& t) { fs::create_directory_symlink(t.decoy, t.anchor / "sub"); }, anchor,
       [](Tree& t) { return t.anchor / "sub" / "deeper" / "f.json"; },
       [](Tree& t) { return "path component is a symlink: " + (t.anchor / "sub").string(); }},
      {"anchor missing", false, [](Tree&) {},
       [](Tree& t) { return t.dir.path() / "missing"; },
       [](Tree& t) { return t.dir.path() / "missing" / "f.json"; },
       [](Tree& t) { return "anchor does not exist: " + (t.dir.path() / "missing").string(); }},
      {"anchor is a file", false, [](Tree& t) { put(t.dir.path() / "plain", "x"); },
       [](Tree& t) { return t.dir.path() / "plain"; },
       [](Tree& t) { return t.dir.path() / "plain" / "f.json"; },
       [](Tree& t) { return "anchor is not a directory: " + (t.dir.path() / "plain").string(); }},
      {"anchor of another user", true,
       [](Tree& t) { ASSERT_EQ(::chown(t.anchor.c_str(), kForeignUid, kForeignUid), 0); }, anchor,
       [](Tree& t) { return t.anchor / "f.json"; },
       [](Tree& t) {
         return "anchor is owned by uid 54321, not this worker: " + t.anchor.string();
       }},
      {"folder of another user", true,
       [](Tree& t) {
         fs::create_directory(t.anchor / "sub");
         ASSERT_EQ(::chown((t.anchor / "sub").c_str(), kForeignUid, kForeignUid), 0);
       },
       anchor, [](Tree& t) { return t.anchor / "sub" / "f.json"; },
       [](Tree& t) {
         return "path component is owned by uid 54321, not this worker: " +
                (t.anchor / "sub").string();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::getuid() != 0) {
      continue;
    }
    for (const bool append : {false, true}) {
      Tree t;
      c.setup(t);
      const fs::path target = c.target(t);
      auto done = append ? safe_append_line(c.anchor(t), target, "line\n")
                         : safe_replace_file(c.anchor(t), target, "{}");
      ASSERT_FALSE(done.has_value());
      EXPECT_EQ(done.error(), c.refusal(t));
      EXPECT_TRUE(names_in(t.decoy).empty());
      EXPECT_FALSE(fs::exists(t.anchor / "f.json"));
      EXPECT_FALSE(fs::exists(t.anchor / "sub" / "f.json"));
    }
  }
}

TEST(SafePersist, TooOpenFoldersAreTightenedBeforeTheWrite) {
  struct Case {
    std::string_view name;
    fs::perms anchor_mode;
    fs::perms sub_mode;
  };
  const Case cases[] = {
      {"anchor 0755", fs::perms(0755), fs::perms(0700)},
      {"sub-folder 0750", fs::perms(0700), fs::perms(0750)},
      {"both 0777", fs::perms(0777), fs::perms(0777)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tree t;
    fs::create_directory(t.anchor / "sub");
    fs::permissions(t.anchor / "sub", c.sub_mode);
    fs::permissions(t.anchor, c.anchor_mode);
    const fs::path file = t.anchor / "sub" / "catalog-active.json";
    auto done = safe_replace_file(t.anchor, file, "{\"a\":1}");
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ(slurp(file), "{\"a\":1}");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(t.anchor), 0700u);
    EXPECT_EQ(mode_of(t.anchor / "sub"), 0700u);
    EXPECT_EQ(names_in(t.anchor / "sub"), std::vector<std::string>{"catalog-active.json"});
  }
}

TEST(SafePersist, VerifyChecksModesOnlyInsideThePrivateRoot) {
  Tree t;
  fs::permissions(t.anchor, fs::perms(0750));
  fs::create_directory(t.anchor / "sub");
  fs::permissions(t.anchor / "sub", fs::perms(0700));
  EXPECT_TRUE(verify_safe_path(t.anchor, t.anchor / "sub" / "f", std::nullopt).has_value());
  EXPECT_TRUE(verify_safe_path(t.anchor, t.anchor, std::nullopt).has_value());
  auto strict = verify_safe_path(t.anchor, t.anchor / "sub" / "f", t.anchor);
  ASSERT_FALSE(strict.has_value());
  EXPECT_EQ(strict.error(),
            "anchor is group/world accessible (mode 750): " + t.anchor.string());

  fs::permissions(t.anchor, fs::perms(0700));
  fs::permissions(t.anchor / "sub", fs::perms(0705));
  auto sub = verify_safe_path(t.anchor, t.anchor / "sub" / "f", t.anchor);
  ASSERT_FALSE(sub.has_value());
  EXPECT_EQ(sub.error(),
            "directory is group/world accessible (mode 705): " + (t.anchor / "sub").string());

  put(t.anchor / "file", "x");
  auto through_file = verify_safe_path(t.anchor, t.anchor / "file" / "f", std::nullopt);
  ASSERT_FALSE(through_file.has_value());
  EXPECT_EQ(through_file.error(),
            "path component is not a directory: " + (t.anchor / "file").string());
}

TEST(SafePersist, ReplaceAppendAndRemove) {
  Tree t;
  const fs::path file = t.anchor / "audit" / "workspace.log";
  ASSERT_TRUE(safe_append_line(t.anchor, file, "one\n").has_value());
  ASSERT_TRUE(safe_append_line(t.anchor, file, "two\n").has_value());
  EXPECT_EQ(slurp(file), "one\ntwo\n");
  EXPECT_EQ(mode_of(file), 0600u);

  const fs::path json = t.anchor / "record.json";
  ASSERT_TRUE(safe_replace_file(t.anchor, json, "old").has_value());
  ASSERT_TRUE(safe_replace_file(t.anchor, json, "new").has_value());
  EXPECT_EQ(slurp(json), "new");

  // A link in the file's place is refused, and the file it points at keeps its content.
  put(t.decoy / "victim", "victim");
  fs::create_symlink(t.decoy / "victim", t.anchor / "linked.json");
  auto through = safe_replace_file(t.anchor, t.anchor / "linked.json", "x");
  ASSERT_FALSE(through.has_value());
  EXPECT_EQ(through.error(), "path component is a symlink: " + (t.anchor / "linked.json").string());
  auto removed_link = remove_regular_file(t.anchor / "linked.json");
  ASSERT_FALSE(removed_link.has_value());
  EXPECT_EQ(removed_link.error(),
            "refusing to unlink a symlink: " + (t.anchor / "linked.json").string());
  EXPECT_TRUE(fs::is_symlink(t.anchor / "linked.json"));
  EXPECT_EQ(slurp(t.decoy / "victim"), "victim");

  EXPECT_TRUE(remove_regular_file(json).has_value());
  EXPECT_FALSE(fs::exists(json));
  EXPECT_TRUE(remove_regular_file(json).has_value());  // missing: nothing to remove
}

using orrery_testing::FileSizeLimit;

TEST(SafePersist, FailedReplaceKeepsTheOldFileAndLeavesNoSibling) {
  Tree t;
  const fs::path file = t.anchor / "catalog.json";
  ASSERT_TRUE(safe_replace_file(t.anchor, file, "old").has_value());
  {
    FileSizeLimit limit(4096);
    auto full = safe_replace_file(t.anchor, file, std::string(65536, 'x'));
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error(), "atomic replace failed: File too large (os error 27)");
  }
  EXPECT_EQ(slurp(file), "old");
  EXPECT_EQ(names_in(t.anchor), std::vector<std::string>{"catalog.json"});
}

TEST(SafePersist, ResolveAndRefuse) {
  struct Case {
    std::string_view name;
    fs::path in;
    fs::path want;
  };
  const Case cases[] = {
      {"dots", "/a/./b/../c", "/a/c"},
      {"above the root", "/../x", "/x"},
      {"trailing slash", "/a/b/", "/a/b"},
      {"relative", "x/../y", fs::current_path() / "y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolve(c.in), c.want);
  }
  // 219 ASCII units and an emoji (two units): the cut lands inside the pair.
  const std::string long_text = std::string(219, 'a') + "\xF0\x9F\x98\x80" + "tail";
  EXPECT_EQ(refuse(long_text), std::string(219, 'a') + "\xEF\xBF\xBD");
  EXPECT_EQ(refuse("short"), "short");

  // A link refusal of the remover is never cut.
  Tree t;
  fs::path deep = t.anchor;
  for (int i = 0; i < 30; ++i) {
    deep /= "folder";
  }
  fs::create_directories(deep);
  fs::create_symlink("nowhere", deep / "link");
  auto link = remove_regular_file(deep / "link");
  ASSERT_FALSE(link.has_value());
  EXPECT_EQ(link.error(), "refusing to unlink a symlink: " + (deep / "link").string());
  auto escape = verify_safe_path(t.anchor, t.dir.path() / std::string(240, 'x'), std::nullopt);
  ASSERT_FALSE(escape.has_value());
  EXPECT_EQ(escape.error().size(), 220u);
}

// A writer that keeps replacing a file while a second thread swaps the folder it writes into
// with a link to a decoy: every write lands in the real folder or is refused, never in the decoy.
TEST(SafePersist, FolderSwappedMidWriteNeverRedirectsTheWrite) {
  Tree t;
  const fs::path sub = t.anchor / "sub";
  const fs::path aside = t.anchor / "aside";
  fs::create_directory(sub);
  std::atomic<bool> stop{false};
  std::jthread swapper([&] {
    while (!stop) {
      std::error_code ignored;
      fs::rename(sub, aside, ignored);
      fs::create_directory_symlink(t.decoy, sub, ignored);
      fs::remove(sub, ignored);
      fs::rename(aside, sub, ignored);
    }
  });
  int written = 0;
  for (int i = 0; i < 300; ++i) {
    written += safe_replace_file(t.anchor, sub / "f.json", "data").has_value() ? 1 : 0;
  }
  stop = true;
  swapper.join();
  EXPECT_TRUE(names_in(t.decoy).empty());
  RecordProperty("writes_through_race", written);
}

// The child of KilledWriterLeavesTheFileWhole: replaces the target under its folder with two
// contents of different lengths until it is killed.
TEST(SafePersist, KillLoopChild) {
  const auto target = orrery_testing::kill_loop_target();
  if (!target) {
    GTEST_SKIP() << "runs only as the child of a kill loop";
  }
  const std::string a(300000, 'a');
  const std::string b(200000, 'b');
  orrery_testing::kill_loop_ready();
  for (unsigned i = 0;; ++i) {
    (void)safe_replace_file(target->parent_path(), *target, i % 2 == 0 ? b : a);
  }
}

TEST(SafePersist, KilledWriterLeavesTheFileWhole) {
  Tree t;
  const fs::path file = t.anchor / "state.json";
  const std::string a(300000, 'a');
  const std::string b(200000, 'b');
  ASSERT_TRUE(safe_replace_file(t.anchor, file, a).has_value());
  orrery_testing::kill_loop("SafePersist.KillLoopChild", file, {.rounds = 40}, [&](int) {
    const std::string now = slurp(file);
    EXPECT_TRUE(now == a || now == b) << "torn file of " << now.size() << " bytes";
    EXPECT_EQ(mode_of(file), 0600u);
    for (const auto& name : names_in(t.anchor)) {
      if (name.starts_with(".state.json.")) {
        fs::remove(t.anchor / name);  // a sibling of the killed writer
      }
    }
  });
}

}  // namespace
}  // namespace local_gateway::satellite::safe_persist
