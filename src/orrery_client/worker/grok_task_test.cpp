#include "orrery_client/worker/grok_task.hpp"

#include <gtest/gtest.h>

#include "orrery_client/worker/acp_task.hpp"
#include "orrery_client/worker/claude_seat_task.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace orrery_client::worker {
namespace {

provider::BoundProvider bound_of(provider::ProviderFamily family, std::string executable) {
  provider::BoundProvider bound;
  bound.family = family;
  bound.executable = std::move(executable);
  bound.model = "m";
  return bound;
}

TEST(GrokTask, HomeAndCommandEnvironment) {
  struct Case {
    std::string_view name;
    TaskEnv env;
    TaskEnv command_env;
    std::filesystem::path account_home;
  };
  const Case cases[] = {
      {"grok home set", {{"GROK_HOME", "/g"}, {"HOME", "/h"}}, {{"GROK_HOME", "/g"}}, "/g"},
      {"grok home empty", {{"GROK_HOME", ""}, {"HOME", "/h"}}, {}, "/h/.grok"},
      {"first of two counts, also empty", {{"GROK_HOME", ""}, {"GROK_HOME", "/g"}}, {}, ""},
      {"neither", {{"HOME", ""}}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(grok_command_env(c.env), c.command_env);
    EXPECT_EQ(grok_account_home(c.env), c.account_home);
  }
}

TEST(GrokTask, DescriptorResolvesTheProgramAndKeepsTheCallersValues) {
  orrery_testing::TempDir dir;
  dir.write("bin2/grok", "#!/bin/sh\n");
  std::filesystem::create_directories(dir.path() / "bin1/grok");  // a folder, not a file
  const std::string path = (dir.path() / "bin1").string() + ":" + (dir.path() / "bin2").string();
  const TaskEnv env = {
      {"PATH", path}, {"ORRERY_GROK_MODEL", ""}, {"TMP", "/t"}, {"GROK_HOME", "/g"}};
  const GrokTask task =
      grok_task(dir.path(), bound_of(provider::ProviderFamily::Grok, "grok"), "do it", env);
  EXPECT_EQ(task.executable, (dir.path() / "bin2/grok").string());
  EXPECT_EQ(task.temp_dir, "/t");
  EXPECT_EQ(task.env, env);
  EXPECT_EQ(task.command_env, (TaskEnv{{"GROK_HOME", "/g"}}));
  EXPECT_EQ(task.args, std::vector<std::string>{"do it"});
  EXPECT_EQ(task.model, std::optional<std::string>(""));
  EXPECT_EQ(task.timeout_ms, 900000.0);

  const GrokTask bare =
      grok_task(dir.path(), bound_of(provider::ProviderFamily::Grok, "nope"), "", {{"PATH", path}});
  EXPECT_EQ(bare.executable, "nope");
  EXPECT_EQ(bare.model, std::nullopt);
  EXPECT_EQ(bare.temp_dir, "/tmp");
  const GrokTask absolute = grok_task(
      dir.path(), bound_of(provider::ProviderFamily::Grok, "/opt/grok"), "", {{"PATH", path}});
  EXPECT_EQ(absolute.executable, "/opt/grok");
}

TEST(AcpTask, OnlyKimiAndGeminiGetATask) {
  struct Case {
    provider::ProviderFamily family;
    std::optional<acp_task::AcpBin> bin;
  };
  const Case cases[] = {
      {provider::ProviderFamily::Kimi, acp_task::AcpBin::Kimi},
      {provider::ProviderFamily::Gemini, acp_task::AcpBin::Gemini},
      {provider::ProviderFamily::Grok, std::nullopt},
      {provider::ProviderFamily::Codex, std::nullopt},
      {provider::ProviderFamily::Api, std::nullopt},
      {provider::ProviderFamily::Claude, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.family));
    auto task = acp_task::build("/ws", bound_of(c.family, "/bin/agent"), "a", {{"TEMP", "/x"}});
    ASSERT_EQ(task.has_value(), c.bin.has_value());
    if (task) {
      EXPECT_EQ(task->bin, *c.bin);
      EXPECT_EQ(task->workspace, "/ws");
      EXPECT_EQ(task->temp_dir, "/x");
      EXPECT_TRUE(task->command_env.empty());
    }
  }
}

TEST(ClaudeSeatTask, IdentityFoldersAndCatalogOperations) {
  orrery_testing::TempDir dir;
  orrery_testing::ScopedEnv env;
  env.unset("ORRERY_MODEL_CATALOG");
  env.set("ORRERY_LOCAL_SHARE_STATE_DIR", (dir.path() / "store").string());
  dir.write("bin/claude", "program");
  dir.write("ws/MODEL-CATALOG.json",
            R"({"series": {"anthropic": [{"id": "claude-fable-5"}, {"id": " x "}, {"id": null}]},
                "current": {"anthropic": {"default": "x"}}})");
  const TaskEnv task_env = {{"PATH", (dir.path() / "bin").string()}, {"HOME", "/h"}};
  const ClaudeTask task = claude_seat_task(
      dir.path() / "ws", bound_of(provider::ProviderFamily::Claude, "claude"), "arg", task_env);
  ASSERT_TRUE(std::holds_alternative<nlohmann::ordered_json>(task.identity));
  const auto& identity = std::get<nlohmann::ordered_json>(task.identity);
  EXPECT_EQ(identity.begin().key(), "realpath");
  EXPECT_EQ(identity["size"], 7);
  EXPECT_EQ(identity["digest"].get<std::string>().size(), 64u);
  EXPECT_EQ(task.seat_dir, "/h/.orrery/claude-personal-seat");
  EXPECT_EQ(task.model, "m");
  auto allowed = task.allowed_models();
  ASSERT_TRUE(allowed) << allowed.error();
  EXPECT_EQ(*allowed,
            (std::vector<std::string>{"claude-fable-5", "x", "claude-opus-5", "claude-fable-5-1"}));
  auto model = task.default_model();
  ASSERT_TRUE(model) << model.error();
  EXPECT_EQ(*model, "x");

  const ClaudeTask missing =
      claude_seat_task(dir.path() / "ws", bound_of(provider::ProviderFamily::Claude, "claude"),
                       "arg", {{"ORRERY_CLAUDE_SEAT_STATE_DIR", "/seat"}});
  EXPECT_EQ(missing.executable, "claude");  // no PATH: the bare name, probed as relative
  ASSERT_TRUE(std::holds_alternative<std::string>(missing.identity));
  EXPECT_EQ(std::get<std::string>(missing.identity), "ENOENT: no such file or directory");
  EXPECT_EQ(missing.seat_dir, "/seat");

  const ClaudeTask bad_utf8 =
      claude_seat_task(dir.path(), bound_of(provider::ProviderFamily::Claude, "/x/\xff"), "", {});
  EXPECT_EQ(std::get<std::string>(bad_utf8.identity), "the Claude executable path is not UTF-8");
}

}  // namespace
}  // namespace orrery_client::worker
