#include "orrery_client/worker_daemon/daemon/login_watch.hpp"

#include <gtest/gtest.h>

#include "base/js/json.hpp"
#include "orrery_client/worker_daemon/daemon/cli_upgrade.hpp"
#include "orrery_client/worker_daemon/daemon/daemon.hpp"
#include "orrery_client/worker_daemon/daemon/ports.hpp"
#include "testing/fake_clock.hpp"

namespace orrery_client::worker_daemon::daemon::login_watch {
namespace {

using base::js::JsValue;

TEST(LoginWatchPlan, KeysWithdrawThePlanAndTheConfigHomeIsAppendedLast) {
  struct Case {
    std::string_view name;
    std::string connection;
    std::vector<std::pair<std::string, std::string>> daemon_env;
    std::optional<Plan> plan;
  };
  const Case cases[] = {
      {"claude seat with a key entry",
       R"({"providerId":"claude-personal",)"
       R"("credentialEnv":{"ANTHROPIC_API_KEY":""},"executablePath":"/bin/claude"})",
       {},
       std::nullopt},
      {"an empty key in the daemon's environment does not count",
       R"({"providerId":"claude-personal","executablePath":"/bin/claude"})",
       {{"ANTHROPIC_API_KEY", ""}},
       Plan{"/bin/claude", "claude-personal", {}}},
      {"a set key in the daemon's environment withdraws it",
       R"({"providerId":"claude-personal","executablePath":"/bin/claude"})",
       {{"OPENAI_API_KEY", "k"}},
       std::nullopt},
      {"the credential folder replaces the listed one",
       R"({"providerId":"claude-personal-cli","credentialEnv":{"CLAUDE_CONFIG_DIR":"/a","X":"1"},)"
       R"("credentialDir":"/b","runtimeResolution":{"executablePath":"/bin/claude"}})",
       {},
       Plan{"/bin/claude", "claude-personal", {{"CLAUDE_CONFIG_DIR", "/b"}}}},
      {"codex keeps only its homes",
       R"({"providerId":"codex-cli","credentialEnv":{"CODEX_HOME":"/c","OTHER":"x",)"
       R"("CLAUDE_CONFIG_DIR":"/d"},"executablePath":"/bin/codex"})",
       {},
       Plan{"/bin/codex", "codex", {{"CODEX_HOME", "/c"}, {"CLAUDE_CONFIG_DIR", "/d"}}}},
      {"another provider",
       R"({"providerId":"openai-api","executablePath":"/bin/x"})",
       {},
       std::nullopt},
      {"no program", R"({"providerId":"codex-cli"})", {}, std::nullopt},
  };
  Ports ports;
  orrery_testing::FakeClock clock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Daemon daemon(ports, clock);
    daemon.provider_connection = *base::js::parse(c.connection);
    for (const auto& [name, value] : c.daemon_env) {
      daemon.env.set_var(name, value);
    }
    EXPECT_EQ(login_watch_plan(daemon), c.plan);
  }
}

TEST(LoginWatchReady, ReadyLifecycleIdleAndNotStopping) {
  Ports ports;
  orrery_testing::FakeClock clock;
  Daemon daemon(ports, clock);
  EXPECT_FALSE(ready_and_idle(daemon));
  daemon.provider_state.lifecycle = *base::js::parse(R"({"status":"ready"})");
  EXPECT_TRUE(ready_and_idle(daemon));
  daemon.active_units = 1;
  EXPECT_FALSE(ready_and_idle(daemon));
  daemon.active_units = 0;
  daemon.provider_state.unverified = JsValue(base::js::JsObject{});
  EXPECT_FALSE(ready_and_idle(daemon));
  daemon.provider_state.unverified.reset();
  daemon.stop_requested = true;
  EXPECT_FALSE(ready_and_idle(daemon));
}

TEST(SeatUpgradeCadence, OnlyAWholeMillisecondCountInRange) {
  using std::chrono::milliseconds;
  const cli_upgrade::Cadence fallback{std::chrono::seconds(600), std::chrono::seconds(21600)};
  struct Case {
    std::optional<std::string_view> value;
    cli_upgrade::Cadence cadence;
  };
  const Case cases[] = {
      {std::nullopt, fallback},
      {"999", fallback},
      {"1000", {milliseconds(1000), milliseconds(1000)}},
      {" +86400000 ", {milliseconds(86400000), milliseconds(86400000)}},
      {"86400001", fallback},
      {"-5000", fallback},
      {"1e4", fallback},
      {"", fallback},
      {"99999999999999999999999", fallback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("(absent)"));
    EXPECT_EQ(cli_upgrade::cadence(c.value), c.cadence);
  }
}

}  // namespace
}  // namespace orrery_client::worker_daemon::daemon::login_watch
