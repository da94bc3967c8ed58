#include "local_gateway/satellite/local_workspaces.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/js/json.hpp"
#include "base/js/value.hpp"
#include "testing/temp_home.hpp"

namespace local_gateway::satellite::local_workspaces {
namespace {

namespace fs = std::filesystem;
using inventory_env::InventoryEnv;
using inventory_env::Platform;

double now_ms() {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count());
}

// A Linux snapshot over a temporary home, with no repository roots configured unless a test
// sets them (an empty list keeps the default folders out of tests that do not look at them).
class LocalWorkspaces : public ::testing::Test {
protected:
  LocalWorkspaces() {
    env_.home = home_.home().string();
    env_.tmp_dir = home_.path("tmp").string();
    env_.cwd = env_.home;
    env_.repo_roots = "";
    env_.now_ms = now_ms();
    env_.platform = Platform::Linux;
  }
  std::string dir(std::string_view relative) {
    const fs::path p = home_.path(relative);
    fs::create_directories(p);
    return p.string();
  }
  std::string log(std::string_view relative, std::string_view body) {
    return home_.write_file(relative, body).string();
  }
  std::vector<Workspace> found() { return list_local_workspaces(env_); }

  orrery_testing::TempHome home_;
  InventoryEnv env_;
};

TEST_F(LocalWorkspaces, CodexSessionPicksFirstQualifyingCwd) {
  const std::string p = dir("w/p");
  const std::string q = dir("w/q");
  struct Case {
    std::string_view name;
    std::string body;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"payload cwd wins over a later line",
       "{\"payload\":{\"cwd\":\"" + p + "\"}}\n{\"cwd\":\"" + q + "\"}\n", p},
      {"empty payload cwd falls back to the record cwd",
       "{\"payload\":{\"cwd\":\"\"},\"cwd\":\"" + q + "\"}\n", q},
      {"truthy non-string payload cwd skips the line",
       "{\"payload\":{\"cwd\":5},\"cwd\":\"" + p + "\"}\n{\"cwd\":\"" + q + "\"}\n", q},
      {"relative cwd skipped, junk and blank lines too",
       "{\"cwd\":\"proj\"}\nnot json\n   \n[1]\n{\"cwd\":\"" + p + "\"}", p},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_.path("home/.codex"));
    log("home/.codex/sessions/2025/a.jsonl", c.body);
    EXPECT_EQ(found(), (std::vector<Workspace>{{c.expected, "codex"}}));
  }
}

TEST_F(LocalWorkspaces, CodexSessionsBoundedByAgeAndDepth) {
  const std::string recent = dir("w/recent");
  const std::string old = dir("w/old");
  const std::string deep = dir("w/deep");
  const std::string six = dir("w/six");
  log("home/.codex/sessions/r.jsonl", "{\"cwd\":\"" + recent + "\"}");
  const std::string old_log = log("home/.codex/sessions/o.jsonl", "{\"cwd\":\"" + old + "\"}");
  fs::last_write_time(old_log, fs::file_time_type::clock::now() - std::chrono::hours(24 * 91));
  log("home/.codex/sessions/1/2/3/4/5/6/s.jsonl", "{\"cwd\":\"" + six + "\"}");
  log("home/.codex/sessions/1/2/3/4/5/6/7/d.jsonl", "{\"cwd\":\"" + deep + "\"}");
  log("home/.codex/sessions/x.json", "{\"cwd\":\"" + deep + "\"}");
  EXPECT_EQ(found(), (std::vector<Workspace>{{recent, "codex"}, {six, "codex"}}));
}

TEST_F(LocalWorkspaces, CodexDirectoryVariableReplacesHomeFolders) {
  const std::string a = dir("w/a");
  const std::string b = dir("w/b");
  const std::string c = dir("w/c");
  log("home/.codex/sessions/a.jsonl", "{\"cwd\":\"" + a + "\"}");
  log("home/.codex-work/sessions/b.jsonl", "{\"cwd\":\"" + b + "\"}");
  log("elsewhere/c.jsonl", "{\"cwd\":\"" + c + "\"}");
  EXPECT_EQ(found(), (std::vector<Workspace>{{a, "codex"}, {b, "codex"}}));
  env_.codex_sessions_dir = home_.path("elsewhere").string();
  EXPECT_EQ(found(), (std::vector<Workspace>{{c, "codex"}}));
}

TEST_F(LocalWorkspaces, CursorProjectNamesDecodeToLongestExistingPath) {
  const std::string root = home_.root().string();
  std::string encoded = root;
  std::replace(encoded.begin(), encoded.end(), '/', '-');
  dir("home/.cursor/projects/" + encoded + "-ann-my-app");
  dir("ann/my/app");
  EXPECT_EQ(found(), (std::vector<Workspace>{{root + "/ann/my/app", "cursor"}}));
  dir("ann/my-app");
  EXPECT_EQ(found(), (std::vector<Workspace>{{root + "/ann/my-app", "cursor"}}));
}

TEST_F(LocalWorkspaces, CursorTranscriptCwdBeatsFolderName) {
  const std::string t = dir("w/t");
  dir("w/name");
  const std::string root = home_.root().string();
  std::string encoded = root + "/w/name";
  std::replace(encoded.begin(), encoded.end(), '/', '-');
  log("home/.cursor/projects/" + encoded + "/a.jsonl", "{\"cwd\":5}\n{\"cwd\":\"" + t + "\"}");
  EXPECT_EQ(found(), (std::vector<Workspace>{{t, "cursor"}}));
}

TEST_F(LocalWorkspaces, EditorStateFilesLabelledByEditor) {
  const std::string pq = dir("ann/p q");
  const std::string team = dir("team");
  const std::string root = home_.root().string();
  log("home/.config/Code/storage.json",
      "{\"backupWorkspaces\":{\"folders\":[{\"folderUri\":\"file://" + root + "/ann/p%20q\"}]}}");
  log("home/.config/Cursor/User/globalStorage/storage.json",
      "{\"lastKnownMenubarData\":[\"file://" + root + "/team/x.code-workspace\"]}");
  EXPECT_EQ(found(), (std::vector<Workspace>{{pq, "vscode"}, {team, "cursor"}}));
}

TEST_F(LocalWorkspaces, RepositoryRoots) {
  const std::string root = home_.root().string();
  dir("a/repo/.git");
  home_.write_file("b/worktree/.git", "gitdir: /elsewhere");
  dir("b/plain");
  dir("b/.hidden/.git");
  fs::create_directory_symlink(home_.path("a/repo"), home_.path("b/link"));
  env_.repo_roots = root + "/a: :" + root + "/b";
  EXPECT_EQ(found(), (std::vector<Workspace>{{root + "/a/repo", "repo-root"},
                                             {root + "/b/worktree", "repo-root"}}));
  env_.repo_roots = "  ";
  EXPECT_TRUE(found().empty());
  env_.repo_roots.reset();
  dir("home/Projects/r/.git");
  EXPECT_EQ(found(), (std::vector<Workspace>{{env_.home + "/Projects/r", "repo-root"}}));
}

TEST_F(LocalWorkspaces, FirstSourceKeepsRootAndExcludedRootsNeverListed) {
  const std::string root = home_.root().string();
  dir("a/repo/.git");
  dir("x/.cursor/worktrees/y");
  std::string lines;
  for (const std::string& cwd : {env_.home, std::string("/"), env_.tmp_dir,
                                 root + "/x/.cursor/worktrees/y", root + "/a/repo",
                                 root + "/missing"}) {
    lines += "{\"cwd\":\"" + cwd + "\"}\n";
  }
  // One log per candidate, so that each line is the first qualifying one of its file.
  int i = 0;
  std::size_t start = 0;
  while (start < lines.size()) {
    const std::size_t end = lines.find('\n', start);
    log("home/.codex/sessions/" + std::to_string(i++) + ".jsonl", lines.substr(start, end - start));
    start = end + 1;
  }
  env_.repo_roots = root + "/a";
  EXPECT_EQ(found(), (std::vector<Workspace>{{root + "/a/repo", "codex"}}));
}

TEST(FileUrlToPath, PosixAndWindows) {
  struct Case {
    std::string_view name;
    std::string_view uri;
    bool windows;
    std::optional<std::string> path;
  };
  const std::vector<Case> cases = {
      {"space decoded", "file:///Users/ann/p%20q", false, "/Users/ann/p q"},
      {"multi-byte", "file:///x/%E4%B8%AD", false, "/x/\xE4\xB8\xAD"},
      {"cut sequence", "file:///x/%E4%B8", false, std::nullopt},
      {"host refused on POSIX", "file://server/share/x", false, std::nullopt},
      {"localhost is no host", "file://localhost/x", false, "/x"},
      {"encoded slash", "file:///a%2Fb", false, std::nullopt},
      {"other scheme", "https://x/y", false, std::nullopt},
      {"dot segments", "file:///a/./b/../c", false, "/a/c"},
      {"drive", "file:///C:/x", true, "C:\\x"},
      {"UNC", "file://server/share/x", true, "\\\\server\\share\\x"},
      {"no drive", "file:///x", true, std::nullopt},
      {"encoded backslash", "file:///C:/a%5Cb", true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(file_url_to_path(c.uri, c.windows), c.path);
  }
}

TEST(CollectFileUris, WalksNestedValuesToDepthEight) {
  const auto value = base::js::parse(
      R"({"a":"file://x","b":["file:///y","http://z",["file:"]],"c":{"d":[[[[[[[["file:///deep"]]]]]]]]}})");
  ASSERT_TRUE(value.has_value());
  std::vector<std::string> out;
  collect_file_uris(&*value, out, 0);
  EXPECT_EQ(out, (std::vector<std::string>{"file://x", "file:///y"}));
}

}  // namespace
}  // namespace local_gateway::satellite::local_workspaces
