#include "base/safe_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/unique_fd.hpp"
#include "testing/file_size_limit.hpp"
#include "testing/kill_loop.hpp"
#include "testing/temp_dir.hpp"

namespace base::safe_file {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path& path, std::string_view text, mode_t mode) {
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, static_cast<fs::perms>(mode));
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// The names in `dir`, so a test sees every sibling a write left behind.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    out.push_back(entry.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

using orrery_testing::FileSizeLimit;

TEST(SafeFile, ReplaceGivesContentAndMode) {
  struct Case {
    std::string_view name;
    std::optional<mode_t> existing;  // mode of a file already there
    Options options;
    mode_t umask;
    mode_t want;
  };
  Options keep;
  keep.mode = 0640;
  keep.keep_existing_mode = true;
  Options umasked;
  umasked.mode = 0666;
  umasked.apply_umask = true;
  Options exact;
  exact.mode = 0644;
  const Case cases[] = {
      {"new private file", std::nullopt, Options{}, 022, 0600},
      {"replaced file takes the private mode", 0664, Options{}, 022, 0600},
      {"exact mode ignores the umask", std::nullopt, exact, 077, 0644},
      {"existing mode kept", 0751, keep, 022, 0751},
      {"no existing file: the given mode", std::nullopt, keep, 022, 0640},
      {"umask applied", std::nullopt, umasked, 027, 0640},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orrery_testing::TempDir dir;
    const fs::path file = dir.path() / "f.json";
    if (c.existing) {
      put(file, "old", *c.existing);
    }
    const mode_t saved = ::umask(c.umask);
    auto written = replace(file, "new content", c.options);
    ::umask(saved);
    ASSERT_TRUE(written.has_value()) << written.error().os_error;
    EXPECT_EQ(slurp(file), "new content");
    EXPECT_EQ(mode_of(file), c.want);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f.json"});
  }
}

TEST(SafeFile, FailedStepsLeaveTheOldFileWhole) {
  orrery_testing::TempDir dir;
  const fs::path file = dir.path() / "f";
  put(file, "old", 0600);

  // A full device stands in as a file size limit: the write fails part way.
  {
    const std::string big(64 * 1024, 'x');
    FileSizeLimit limit(4096);
    auto full = replace(file, big);
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error().step, Step::Write);
    EXPECT_EQ(full.error().os_error, EFBIG);
  }
  EXPECT_EQ(slurp(file), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f"});

  Options exclusive;
  exclusive.no_replace = true;
  auto exists = replace(file, "new", exclusive);
  ASSERT_FALSE(exists.has_value());
  EXPECT_EQ(exists.error().step, Step::Rename);
  EXPECT_EQ(exists.error().os_error, EEXIST);
  EXPECT_EQ(slurp(file), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f"});

  // A check before the rename that refuses stops the replace there, sibling removed.
  Options checked;
  checked.before_rename = []() -> std::expected<void, int> { return std::unexpected(ESTALE); };
  auto refused = replace(file, "new", checked);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().step, Step::Rename);
  EXPECT_EQ(refused.error().os_error, ESTALE);
  EXPECT_EQ(slurp(file), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f"});

  auto no_parent = replace(dir.path() / "missing" / "f", "new");
  ASSERT_FALSE(no_parent.has_value());
  EXPECT_EQ(no_parent.error().step, Step::OpenParent);
  EXPECT_EQ(no_parent.error().os_error, ENOENT);

  // A link planted at a fixed temporary name is refused, not written through or removed.
  Options fixed;
  fixed.temp_name = [](std::string_view name, unsigned) { return std::string(name) + ".tmp"; };
  fixed.reuse_stale_temp = true;
  fs::create_symlink(dir.path() / "elsewhere", dir.path() / "f.tmp");
  auto linked = replace(file, "new", fixed);
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error().step, Step::CreateTemp);
  EXPECT_EQ(linked.error().os_error, ELOOP);
  EXPECT_EQ(linked.error().temp_name, "f.tmp");
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "f.tmp"));
  EXPECT_EQ(slurp(file), "old");

  // A stale regular file at a fixed temporary name is reused.
  fs::remove(dir.path() / "f.tmp");
  put(dir.path() / "f.tmp", "stale leftover of a killed writer", 0644);
  ASSERT_TRUE(replace(file, "new", fixed).has_value());
  EXPECT_EQ(slurp(file), "new");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f"});
}

TEST(SafeFile, ExclusiveSiblingSkipsTakenNames) {
  orrery_testing::TempDir dir;
  std::vector<unsigned> attempts;
  Options options;
  options.temp_name = [&attempts](std::string_view name, unsigned attempt) {
    attempts.push_back(attempt);
    return std::string(name) + ".tmp" + std::to_string(attempt);
  };
  put(dir.path() / "f.tmp0", "someone else's", 0600);
  ASSERT_TRUE(replace(dir.path() / "f", "new", options).has_value());
  EXPECT_EQ(attempts, (std::vector<unsigned>{0, 1}));
  EXPECT_EQ(slurp(dir.path() / "f.tmp0"), "someone else's");
  EXPECT_EQ(slurp(dir.path() / "f"), "new");

  // Every name taken: the exclusive create gives up with EEXIST instead of looping.
  options.temp_name = [](std::string_view, unsigned) { return std::string("f.tmp0"); };
  auto taken = replace(dir.path() / "f", "newer", options);
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().step, Step::CreateTemp);
  EXPECT_EQ(taken.error().os_error, EEXIST);
  EXPECT_EQ(slurp(dir.path() / "f.tmp0"), "someone else's");

  EXPECT_NE(default_temp_name("f", 0), default_temp_name("f", 0));
  EXPECT_TRUE(default_temp_name("config.json", 0).starts_with("config.json.tmp-"));
}

TEST(SafeFile, ReplaceUnderAnOpenFolder) {
  orrery_testing::TempDir dir;
  fs::create_directory(dir.path() / "sub");
  // The folder is reached by descriptor: renaming its path away does not redirect the write.
  base::UniqueFd sub(::open((dir.path() / "sub").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(sub.valid());
  fs::rename(dir.path() / "sub", dir.path() / "moved");
  fs::create_directory(dir.path() / "sub");
  ASSERT_TRUE(replace_at(sub.get(), "f", "bytes").has_value());
  EXPECT_EQ(slurp(dir.path() / "moved" / "f"), "bytes");
  EXPECT_FALSE(fs::exists(dir.path() / "sub" / "f"));

  // A failing fill leaves nothing behind.
  auto failed = replace_at(sub.get(), "g", [](int) -> std::expected<void, int> {
    return std::unexpected(ENOSPC);
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().step, Step::Write);
  EXPECT_EQ(failed.error().os_error, ENOSPC);
  EXPECT_EQ(names_in(dir.path() / "moved"), std::vector<std::string>{"f"});
}

TEST(SafeFile, RemoveStaleTempsTakesOnlyRegularFiles) {
  orrery_testing::TempDir dir;
  put(dir.path() / "config.json", "{}", 0600);
  put(dir.path() / "config.json.tmp-1-2-3", "torn", 0600);
  put(dir.path() / "config.json.tmp-9", "", 0600);
  fs::create_directory(dir.path() / "config.json.tmp-dir");
  fs::create_symlink(dir.path() / "config.json", dir.path() / "config.json.tmp-link");
  remove_stale_temps(dir.path(), "config.json.tmp-");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"config.json", "config.json.tmp-dir",
                                                            "config.json.tmp-link"}));
  remove_stale_temps(dir.path() / "missing", "x");
}

// The child of KilledWriterLeavesOldOrNew: rewrites the target with two contents of different
// lengths, alternately, until it is killed.
TEST(SafeFile, KillLoopChild) {
  const auto target = orrery_testing::kill_loop_target();
  if (!target) {
    GTEST_SKIP() << "runs only as the child of a kill loop";
  }
  const std::string a(300000, 'a');
  const std::string b(200000, 'b');
  orrery_testing::kill_loop_ready();
  for (unsigned i = 0;; ++i) {
    (void)replace(*target, i % 2 == 0 ? b : a);
  }
}

TEST(SafeFile, KilledWriterLeavesOldOrNew) {
  orrery_testing::TempDir dir;
  const fs::path file = dir.path() / "state.json";
  const std::string a(300000, 'a');
  const std::string b(200000, 'b');
  put(file, a, 0600);
  int temps_seen = 0;
  orrery_testing::kill_loop("SafeFile.KillLoopChild", file, {}, [&](int) {
    const std::string now = slurp(file);
    EXPECT_TRUE(now == a || now == b) << "torn file of " << now.size() << " bytes";
    EXPECT_EQ(mode_of(file), 0600u);
    for (const auto& name : names_in(dir.path())) {
      temps_seen += name.starts_with("state.json.tmp-") ? 1 : 0;
    }
    remove_stale_temps(dir.path(), "state.json.tmp-");
  });
  // Some kills land between create and rename; that is what the loop is for.
  RecordProperty("kills_mid_write", temps_seen);
}

TEST(SafeFile, GuardedReadRefusals) {
  orrery_testing::TempDir dir;
  put(dir.path() / "ok", "secret", 0600);
  put(dir.path() / "open", "shared", 0644);
  put(dir.path() / "big", std::string(100, 'x'), 0600);
  fs::create_symlink(dir.path() / "ok", dir.path() / "link");
  fs::create_directory(dir.path() / "dir");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string_view name;
    ReadLimits limits;
    std::optional<ReadRefusal> refusal;  // nothing: read succeeds
    std::string_view want;
  };
  const Case cases[] = {
      {"ok", {64, true}, std::nullopt, "secret"},
      {"open", {64, false}, std::nullopt, "shared"},
      {"open", {64, true}, ReadRefusal::TooBroad, ""},
      {"big", {99, false}, ReadRefusal::TooLarge, ""},
      {"big", {100, false}, std::nullopt, std::string_view()},
      {"link", {64, false}, ReadRefusal::NotRegular, ""},
      {"dir", {64, false}, ReadRefusal::NotRegular, ""},
      {"fifo", {64, false}, ReadRefusal::NotRegular, ""},
      {"missing", {64, false}, ReadRefusal::Unavailable, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_guarded(dir.path() / c.name, c.limits);
    if (!c.refusal) {
      ASSERT_TRUE(read.has_value()) << static_cast<int>(read.error().refusal);
      if (!c.want.empty()) {
        EXPECT_EQ(*read, c.want);
      }
      continue;
    }
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().refusal, *c.refusal);
  }
  EXPECT_EQ(read_guarded(dir.path() / "missing", {64, false}).error().os_error, ENOENT);
}

}  // namespace
}  // namespace base::safe_file
