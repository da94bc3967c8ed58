#include "local_gateway/cli_path.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "testing/fake_clock.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace local_gateway::cli_path {
namespace {

using namespace std::chrono_literals;

// Writes an executable fake login shell whose body runs before the probe command ("$4").
std::string fake_shell(const orrery_testing::TempDir& dir,
                       std::string_view name,
                       std::string_view body) {
  const std::string text = "#!/bin/sh\n" + std::string(body) + "\n";
  dir.write(name, text);
  const std::string path = (dir.path() / name).string();
  ::chmod(path.c_str(), 0755);
  return path;
}

// Whether `pid` has ended and only waits for its reaper.
bool is_zombie(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close != std::string::npos && text.compare(close, 4, ") Z ") == 0;
}

Environment shell_env(const std::string& shell, const std::string& home) {
  return {{"HOME", home}, {"SHELL", shell}, {"PATH", "/usr/bin:/bin"}};
}

TEST(CliPathProbe, ReadsTheValueOfTheLastMarker) {
  orrery_testing::TempDir dir;
  const std::string home = dir.path().string();
  struct Case {
    std::string_view name;
    std::string_view body;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"plain", "PATH=/opt/homebrew/bin:/usr/bin; eval \"$4\"", "/opt/homebrew/bin:/usr/bin"},
      {"greeting and an earlier marker",
       "echo 'Welcome back'; printf '\\036ORRERY_PATH\\037/early\\036'; PATH=/late/bin; "
       "eval \"$4\"",
       "/late/bin"},
      {"runs in HOME with exactly the given environment", "PATH=\"$(pwd):$FROM_TEST\"; eval \"$4\"",
       home + ":/given"},
      {"exit 1", "PATH=/x/bin; eval \"$4\"; exit 1", std::nullopt},
      {"line feed in the value", "PATH='/a\n/b'; eval \"$4\"", std::nullopt},
      {"no marker", "echo /usr/bin", std::nullopt},
      {"invalid UTF-8", "PATH=\"$(printf '/a\\377')\"; eval \"$4\"", std::nullopt},
      {"oversized output", "head -c 70000 /dev/zero | tr '\\0' x; PATH=/x; eval \"$4\"",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string shell = fake_shell(dir, "shell.sh", c.body);
    Environment env = shell_env(shell, home);
    env.emplace_back("FROM_TEST", "/given");
    EXPECT_EQ(probe(env, base::system_clock()), c.expected);
  }
}

TEST(CliPathProbe, ShellOverTwoWholeSecondsGivesNothingAndIsKilled) {
  orrery_testing::TempDir dir;
  const std::string pid_file = (dir.path() / "sleeper").string();
  const std::string shell = fake_shell(
      dir, "slow.sh", "sleep 4 & echo $! > " + pid_file + "; wait; PATH=/x; eval \"$4\"");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(probe(shell_env(shell, dir.path().string()), base::system_clock()), std::nullopt);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 3s);
  EXPECT_LT(took, 4s);
  // The shell's background job went down with its group (allowing a moment for the reaping).
  const pid_t sleeper = std::stoi(dir.read("sleeper"));
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = ::kill(sleeper, 0) != 0 || is_zombie(sleeper);
    if (!gone) {
      std::this_thread::sleep_for(10ms);
    }
  }
  EXPECT_TRUE(gone);
}

TEST(CliPathProbe, StartsNoShellWithoutAbsoluteShellAndHome) {
  orrery_testing::TempDir dir;
  const std::string marker = (dir.path() / "started").string();
  const std::string shell = fake_shell(dir, "shell.sh", "touch " + marker + "; eval \"$4\"");
  struct Case {
    std::string_view name;
    Environment env;
  };
  const std::vector<Case> cases = {
      {"relative shell", {{"HOME", dir.path().string()}, {"SHELL", "zsh"}}},
      {"empty home", {{"HOME", ""}, {"SHELL", shell}}},
      {"relative home", {{"HOME", "home"}, {"SHELL", shell}}},
      {"no shell", {{"HOME", dir.path().string()}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(probe(c.env, base::system_clock()), std::nullopt);
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(CliPathMerge, KeepsAbsoluteFirstSeenPieces) {
  struct Case {
    std::string_view name;
    std::string_view login;
    std::string_view current;
    std::string_view expected;
  };
  const std::vector<Case> cases = {
      {"login first", "/opt/homebrew/bin:/usr/bin", "/usr/bin:bin::/usr/local/bin",
       "/opt/homebrew/bin:/usr/bin:/usr/local/bin"},
      {"no current PATH", "/a:rel:/b:/a", "", "/a:/b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(merge_path(c.login, c.current), c.expected);
  }
}

// A cache over a fake clock whose prober counts its runs and answers `answer`.
struct CliPathCache : ::testing::Test {
  orrery_testing::FakeClock clock;
  int probes = 0;
  std::optional<std::string> answer = "/login/bin:/usr/bin";
  PathCache cache{clock, [this](const Environment&) {
                    ++probes;
                    return answer;
                  }};
  Environment env = {{"HOME", "/h"}, {"PATH", "/usr/bin:/bin"}, {"SHELL", "/bin/sh"}, {"A", "1"}};
};

TEST_F(CliPathCache, MergesPathLastAndOnce) {
  const Environment got = cache.env_for(env);
  const Environment expected = {
      {"HOME", "/h"}, {"SHELL", "/bin/sh"}, {"A", "1"}, {"PATH", "/login/bin:/usr/bin:/bin"}};
  EXPECT_EQ(got, expected);
  const Environment without = cache.env_for({{"HOME", "/h"}, {"SHELL", "/bin/sh"}});
  EXPECT_EQ(without.back(), (std::pair<std::string, std::string>{"PATH", "/login/bin:/usr/bin"}));
}

TEST_F(CliPathCache, FailedProbeLeavesEnvironmentAndIsCachedForAMinute) {
  answer = std::nullopt;
  EXPECT_EQ(cache.env_for(env), env);
  clock.advance(59s + 999ms);
  EXPECT_EQ(cache.env_for(env), env);
  EXPECT_EQ(probes, 1);
  clock.advance(1ms);
  (void)cache.env_for(env);
  EXPECT_EQ(probes, 2);
}

TEST_F(CliPathCache, KeyChangeOrInvalidateProbesAgain) {
  (void)cache.env_for(env);
  for (std::string_view name : {"HOME", "SHELL", "PATH", "ZDOTDIR"}) {
    SCOPED_TRACE(name);
    Environment changed = env;
    changed.emplace_back(std::string(name), "/changed");
    std::erase_if(changed,
                  [&](const auto& p) { return p.first == name && p.second != "/changed"; });
    const int before = probes;
    (void)cache.env_for(changed);
    EXPECT_EQ(probes, before + 1);
    (void)cache.env_for(env);
  }
  const int before = probes;
  Environment other = env;
  other.emplace_back("UNRELATED", "x");
  (void)cache.env_for(other);
  EXPECT_EQ(probes, before);
  cache.invalidate();
  (void)cache.env_for(env);
  EXPECT_EQ(probes, before + 1);
}

TEST(CliPathLiveEnv, MergesTheLoginShellPathOfThisProcess) {
  orrery_testing::TempDir dir;
  orrery_testing::ScopedEnv scoped;
  const std::string shell = fake_shell(dir, "login.sh", "PATH=/from/login:/usr/bin; eval \"$4\"");
  scoped.set("HOME", dir.path().string());
  scoped.set("SHELL", shell);
  scoped.set("PATH", "/usr/bin:/bin");
  invalidate();
  const Environment env = live_env();
  ASSERT_FALSE(env.empty());
  EXPECT_EQ(env.back(), (std::pair<std::string, std::string>{"PATH", "/from/login:/usr/bin:/bin"}));
  EXPECT_EQ(std::count_if(env.begin(), env.end(), [](const auto& p) { return p.first == "PATH"; }),
            1);
  invalidate();
}

}  // namespace
}  // namespace local_gateway::cli_path
