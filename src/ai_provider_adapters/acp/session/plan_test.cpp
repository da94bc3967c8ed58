#include "ai_provider_adapters/acp/session/plan.hpp"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_provider_adapters/gemini/launch.hpp"
#include "ai_provider_adapters/kimi/launch.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace ai_provider_adapters::acp::session {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(AcpPlans, GrokArgumentsFollowModelEffortAndSwitches) {
  struct Case {
    std::string_view name;
    std::string_view model;
    std::optional<std::string_view> effort;
    GrokSwitches switches;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"callers' switches, no effort",
       "m",
       std::nullopt,
       {},
       {"/opt/grok/grok", "--trust", "agent", "--model", "m", "--no-leader", "stdio"}},
      {"blank model and effort left out",
       "   ",
       "  ",
       {false, false, false},
       {"/opt/grok/grok", "agent", "stdio"}},
      {"trimmed model and effort",
       " m ",
       " high ",
       {true, true, false},
       {"/opt/grok/grok", "agent", "--model", "m", "--reasoning-effort", "high", "--always-approve",
        "--no-leader", "stdio"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plan_acp_argv("/opt/grok/grok", c.model, c.effort, c.switches), c.want);
  }
  EXPECT_EQ(kimi::launch::plan_kimi_acp_argv("kimi"), (std::vector<std::string>{"kimi", "acp"}));
  EXPECT_EQ(gemini::launch::plan_gemini_acp_argv("/g/gemini", " pro ", "/p/policy.toml"),
            (std::vector<std::string>{"/g/gemini", "--acp", "--policy", "/p/policy.toml", "--model",
                                      "pro"}));
  EXPECT_EQ(gemini::launch::plan_gemini_acp_argv("/g/gemini", " ", "/p"),
            (std::vector<std::string>{"/g/gemini", "--acp", "--policy", "/p"}));
}

TEST(AcpPlans, SearchPathPutsTheAgentFolderFirst) {
  struct Case {
    std::string_view name;
    std::optional<std::string> parent_path;
    std::string program;
    std::string want;
  };
  const Case cases[] = {
      {"unset PATH", std::nullopt, "grok", "/usr/bin:/bin:/usr/sbin:/sbin:/usr/local/bin"},
      {"blank PATH", "   ", "/opt/a/grok", "/opt/a:/usr/bin:/bin:/usr/sbin:/sbin:/usr/local/bin"},
      {"folder already there", "/x:/opt/a", "/opt/a/grok", "/x:/opt/a"},
      {"bare name", "/x", "grok", "/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    orrery_testing::ScopedEnv env;
    if (c.parent_path) {
      env.set("PATH", *c.parent_path);
    } else {
      env.unset("PATH");
    }
    EXPECT_EQ(plan_acp_env(c.program).at("PATH"), c.want);
    EXPECT_EQ(kimi::launch::plan_kimi_acp_env(c.program).at("PATH"), c.want);
    EXPECT_EQ(gemini::launch::plan_gemini_acp_env(c.program).at("PATH"), c.want);
  }
}

TEST(AcpPlans, GrokCopiesHomeEvenEmptyAndKeysOnlyWhenNotBlank) {
  orrery_testing::ScopedEnv env;
  env.set("HOME", "");
  env.set("GROK_HOME", "   ");
  env.set("XAI_API_KEY", " k ");
  const EnvPlan grok = plan_acp_env("/a/grok");
  EXPECT_EQ(grok.at("HOME"), "");
  EXPECT_FALSE(grok.contains("GROK_HOME"));
  EXPECT_EQ(grok.at("XAI_API_KEY"), " k ");
  EXPECT_FALSE(kimi::launch::plan_kimi_acp_env("/a/kimi").contains("HOME"));
  EXPECT_FALSE(acp_child_env({}).contains("HOME"));
}

TEST(AcpPlans, PassThroughNeverReplacesAPlannedEntry) {
  orrery_testing::ScopedEnv env;
  env.set("TMPDIR", "/parent-tmp");
  env.set("LANG", "C.UTF-8");
  env.set("TZ", "");
  const EnvPlan done = acp_child_env({{"LANG", "planned"}});
  EXPECT_EQ(done.at("LANG"), "planned");
  EXPECT_EQ(done.at("TMPDIR"), "/parent-tmp");
  EXPECT_FALSE(done.contains("TZ"));
}

TEST(AcpPlans, AgentFilesAreWrittenWhole) {
  orrery_testing::TempDir temp;
  ASSERT_TRUE(write_brain_integration_permission_config(temp.path(), kGrokPermissionConfig));
  EXPECT_EQ(read_file(temp.path() / ".grok/config.toml"), kGrokPermissionConfig);
  EXPECT_EQ(kGrokPermissionConfig.size(), 225u);

  const std::string agent =
      kimi::launch::format_kimi_agent_markdown({"d", "body", {"Read", "Bash"}});
  EXPECT_EQ(agent,
            "---\nname: agent\ndescription: d\noverride: true\ndisallowedTools:\n  - Read\n  - "
            "Bash\n---\nbody\n");
  EXPECT_EQ(kimi::launch::format_kimi_agent_markdown({"d", "b", {}}),
            "---\nname: agent\ndescription: d\noverride: true\ndisallowedTools:\n---\nb\n");

  const auto fresh = temp.path() / "fresh";
  auto written = kimi::launch::write_kimi_agent(fresh, agent, kimi::launch::kCallerHead);
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(*written, fresh / ".kimi-code/agents/agent.md");
  EXPECT_EQ(read_file(*written), agent);
  EXPECT_EQ(read_file(fresh / ".git/HEAD"), "ref: refs/heads/orrery\n");

  const auto with_git_file = temp.path() / "repo";
  std::filesystem::create_directories(with_git_file);
  std::ofstream(with_git_file / ".git") << "gitdir: elsewhere\n";
  ASSERT_TRUE(kimi::launch::write_kimi_agent(with_git_file, agent, kimi::launch::kCallerHead));
  EXPECT_EQ(read_file(with_git_file / ".git"), "gitdir: elsewhere\n");

  std::vector<std::string> tools(std::begin(gemini::launch::kCallerTools),
                                 std::end(gemini::launch::kCallerTools));
  const std::string policy =
      gemini::launch::format_gemini_policy_toml({std::string(gemini::launch::kCallerHeader), tools,
                                                 std::string(gemini::launch::kCallerDenyMessage)});
  std::size_t rules = 0;
  for (std::size_t at = policy.find("[[rule]]"); at != std::string::npos;
       at = policy.find("[[rule]]", at + 1)) {
    ++rules;
  }
  EXPECT_EQ(rules, 9u);
  EXPECT_TRUE(
      policy.ends_with("[[rule]]\nmcpName = \"*\"\ndecision = \"allow\"\npriority = 800\n\n"));
  EXPECT_NE(policy.find("[[rule]]\ntoolName = \"read_file\"\ndecision = \"deny\"\npriority = "
                        "900\ndenyMessage = \"Orrery routes project ops through Dezi MCP\"\n\n"),
            std::string::npos);
  auto policy_path = gemini::launch::write_gemini_policy(
      temp.path(), gemini::launch::kCallerPolicyFolder, gemini::launch::kCallerPolicyFile, policy);
  ASSERT_TRUE(policy_path);
  EXPECT_EQ(read_file(*policy_path), policy);

  // A file where the folder should be: the writer reports the system's error.
  std::ofstream(temp.path() / "blocked") << "x";
  EXPECT_FALSE(write_brain_integration_permission_config(temp.path() / "blocked", "x"));
}

}  // namespace
}  // namespace ai_provider_adapters::acp::session
