#include "local_gateway/satellite/inventory_env.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace local_gateway::satellite::inventory_env {
namespace {

// Sources whose variables come from `vars` (empty values count as unset).
EnvSources sources(std::map<std::string, std::string, std::less<>> vars,
                   std::optional<std::string> password_home,
                   std::optional<std::string> cwd = "/w") {
  return {.var = [vars](std::string_view name) -> std::optional<std::string> {
            auto it = vars.find(name);
            if (it == vars.end() || it->second.empty()) {
              return std::nullopt;
            }
            return it->second;
          },
          .password_home = [password_home] { return password_home; },
          .cwd = std::move(cwd),
          .now_ms = 5,
          .platform = Platform::Linux};
}

TEST(InventoryEnvBuild, FindsHomeAndTemporaryFolder) {
  struct Case {
    std::string_view name;
    EnvSources input;
    std::optional<std::string> home;
    std::string tmp_dir;
  };
  const std::vector<Case> cases = {
      {"empty HOME falls back to the password database", sources({{"HOME", ""}}, "/Users/ann"),
       "/Users/ann", "/tmp"},
      {"both empty", sources({{"HOME", ""}}, ""), std::nullopt, ""},
      {"no password entry", sources({}, std::nullopt), std::nullopt, ""},
      {"one trailing slash removed", sources({{"HOME", "/h"}, {"TMPDIR", "/tmp/"}}, std::nullopt),
       "/h", "/tmp"},
      {"root stays", sources({{"HOME", "/h"}, {"TMPDIR", "/"}}, std::nullopt), "/h", "/"},
      {"only one slash removed", sources({{"HOME", "/h"}, {"TMPDIR", "/var/tmp//"}}, std::nullopt),
       "/h", "/var/tmp/"},
      {"TEMP after empty TMP", sources({{"HOME", "/h"}, {"TMP", ""}, {"TEMP", "/t"}}, "/p"), "/h",
       "/t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto env = InventoryEnv::build(c.input);
    ASSERT_EQ(env.has_value(), c.home.has_value());
    if (env) {
      EXPECT_EQ(env->home, *c.home);
      EXPECT_EQ(env->tmp_dir, c.tmp_dir);
    }
  }
}

TEST(InventoryEnvBuild, CwdFallsBackToHomeAndVariablesAreRead) {
  const auto env = InventoryEnv::build(
      sources({{"HOME", "/h"}, {"ORRERY_WORKER_REPO_ROOTS", "/r1:/r2"}, {"APPDATA", "C:\\A"}},
              std::nullopt, std::nullopt));
  ASSERT_TRUE(env.has_value());
  EXPECT_EQ(env->cwd, "/h");
  EXPECT_EQ(env->repo_roots, "/r1:/r2");
  EXPECT_EQ(env->app_data, "C:\\A");
  EXPECT_EQ(env->codex_sessions_dir, std::nullopt);
  EXPECT_EQ(env->now_ms, 5);
}

InventoryEnv flavour(Platform platform, std::string cwd) {
  InventoryEnv env;
  env.home = "/h";
  env.cwd = std::move(cwd);
  env.platform = platform;
  return env;
}

TEST(ScanIsAbsoluteRoot, AcceptsRootedTexts) {
  struct Case {
    std::string_view name;
    std::string text;
    bool posix;
    bool windows;
  };
  const std::vector<Case> cases = {
      {"padded slash path", " /x ", true, true},
      {"empty", "", false, false},
      {"blanks", " \t\xEF\xBB\xBF ", false, false},
      {"single backslash", "\\", false, true},
      {"two backslashes", "\\\\", true, true},
      {"bare drive", "C:", false, false},
      {"drive root", "C:/", true, true},
      {"drive root with backslash", "C:\\x", true, true},
      {"relative", "a/b", false, false},
      {"single slash", "/", true, true},
      {"backslash path", "\\x", false, true},
  };
  const InventoryEnv posix = flavour(Platform::Linux, "/w");
  const InventoryEnv windows = flavour(Platform::Windows, "C:\\w");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Scan(posix).is_absolute_root(c.text), c.posix);
    EXPECT_EQ(Scan(windows).is_absolute_root(c.text), c.windows);
  }
}

TEST(ScanResolve, FollowsNodeResolveInEachFlavour) {
  struct Case {
    std::string_view name;
    Platform platform;
    std::string cwd;
    std::string path;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"posix dot-dot and trailing slash", Platform::Linux, "/w", "a/../b/", "/w/b"},
      {"posix doubled slash and dot", Platform::MacOs, "/w", "/x//y/.", "/x/y"},
      {"posix root", Platform::Linux, "/w", "/", "/"},
      {"posix empty is cwd", Platform::Linux, "/w", "", "/w"},
      {"posix above root", Platform::Linux, "/w", "../../..", "/"},
      {"posix drive text is relative", Platform::Linux, "/w", "C:/x", "/w/C:/x"},
      {"windows other drive", Platform::Windows, "C:\\w", "d:x", "d:\\x"},
      {"windows same drive relative", Platform::Windows, "C:\\w", "c:x", "C:\\w\\x"},
      {"windows rooted", Platform::Windows, "C:\\w", "\\y", "C:\\y"},
      {"windows relative", Platform::Windows, "C:\\w", "a/b/", "C:\\w\\a\\b"},
      {"windows drive root kept", Platform::Windows, "C:\\w", "D:\\", "D:\\"},
      {"windows share", Platform::Windows, "C:\\w", "\\\\srv\\share\\x\\..", "\\\\srv\\share\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const InventoryEnv env = flavour(c.platform, c.cwd);
    EXPECT_EQ(Scan(env).resolve(c.path), c.expected);
  }
  const InventoryEnv posix = flavour(Platform::Linux, "/w");
  EXPECT_EQ(Scan(posix).normalize_root("rel"), std::nullopt);
  EXPECT_EQ(Scan(posix).normalize_root(" /x/"), "/w/ /x");
}

TEST(PosixNormalize, MatchesNode) {
  struct Case {
    std::string_view path;
    std::string_view expected;
  };
  const std::vector<Case> cases = {
      {"", "."},          {"./", "./"},          {"a/..", "."},         {"../a/../..", "../.."},
      {"/a/b/", "/a/b/"}, {"//a//b", "/a/b"},    {"a/./b/../c", "a/c"}, {"/..", "/"},
      {"...", "..."},     {"a/../../b", "../b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(posix_normalize(c.path), c.expected);
  }
}

TEST(ScanDirnameBasename, SplitLikeNode) {
  struct Case {
    std::string_view path;
    std::string_view dir;
    std::string_view base;
  };
  const std::vector<Case> posix_cases = {
      {"/a/b/", "/a", "b"}, {"a", ".", "a"}, {"/", "/", ""},   {"a//b", "a/", "b"},
      {"/a", "/", "a"},     {"", ".", ""},   {"///", "/", ""},
  };
  const InventoryEnv posix = flavour(Platform::Linux, "/w");
  for (const Case& c : posix_cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Scan(posix).dirname(c.path), c.dir);
    EXPECT_EQ(Scan::basename(Platform::Linux, c.path), c.base);
    EXPECT_EQ(node_path_basename(posix, c.path), c.base);
  }
  const InventoryEnv windows = flavour(Platform::Windows, "C:\\w");
  EXPECT_EQ(win32_basename("C:/work/proj/"), "proj");
  EXPECT_EQ(win32_basename("C:\\work\\proj\\"), "proj");
  EXPECT_EQ(win32_basename("C:"), "");
  EXPECT_EQ(node_path_basename(windows, "C:\\work\\proj"), "proj");
  EXPECT_EQ(Scan(windows).dirname("C:\\work\\proj"), "C:\\work");
}

TEST(ScanReadDir, ListsOwnTypesInByteOrder) {
  orrery_testing::TempDir dir;
  dir.write("list/B", "");
  dir.write("list/a", "");
  std::filesystem::create_directory(dir.path() / "list" / "A");
  std::filesystem::create_symlink("A", dir.path() / "list" / "link");
  dir.write("list/bad\xFF", "");
  InventoryEnv env = flavour(Platform::Linux, dir.path().string());
  const Scan scan(env);
  const auto entries = scan.read_dir("list");
  ASSERT_TRUE(entries.has_value());
  const std::vector<DirEntry> expected = {
      {.name = "A", .is_dir = true},        {.name = "B", .is_file = true},
      {.name = "a", .is_file = true},       {.name = "bad\xEF\xBF\xBD", .is_file = true},
      {.name = "link", .is_symlink = true},
  };
  EXPECT_EQ(*entries, expected);
  EXPECT_EQ(scan.read_dir(""), std::nullopt);
  EXPECT_EQ(scan.read_dir("missing"), std::nullopt);
  EXPECT_EQ(scan.read_dir("list/B"), std::nullopt);
}

TEST(ScanMtime, ReadsModificationTimeThroughLinks) {
  orrery_testing::TempDir dir;
  dir.write("f", "x");
  const std::string file = (dir.path() / "f").string();
  const timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 250'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  std::filesystem::create_symlink("f", dir.path() / "l");
  InventoryEnv env = flavour(Platform::Linux, dir.path().string());
  const Scan scan(env);
  EXPECT_EQ(scan.mtime("f"), 1'700'000'000'250.0);
  EXPECT_EQ(scan.mtime("l"), 1'700'000'000'250.0);
  EXPECT_EQ(scan.mtime(file), 1'700'000'000'250.0);
  EXPECT_EQ(scan.mtime("missing"), std::nullopt);
}

}  // namespace
}  // namespace local_gateway::satellite::inventory_env
