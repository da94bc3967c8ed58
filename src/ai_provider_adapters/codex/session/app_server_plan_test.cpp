#include "ai_provider_adapters/codex/session/app_server_plan.hpp"

#include <gtest/gtest.h>

#include "testing/scoped_env.hpp"

namespace ai_provider_adapters::codex::session {
namespace {

using Argv = std::vector<std::string>;

TEST(CodexAppServerPlan, TomlQuotingEscapesOnlyBackslashAndQuote) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::string_view quoted;
  };
  const Case cases[] = {
      {"plain", "node", R"("node")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"backslash before quote", R"(\")", R"("\\\"")"},
      {"line feed and tab stay raw", "a\nb\tc", "\"a\nb\tc\""},
      {"empty", "", R"("")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toml_string(c.text), c.quoted);
  }
  EXPECT_EQ(toml_string_array({}), "[]");
  EXPECT_EQ(toml_string_array({"a", "b\"c"}), R"(["a","b\"c"])");
  EXPECT_EQ(sanitize_mcp_name("orrery-dezi.x y"), "orrery_dezi.x y");
}

TEST(CodexAppServerPlan, ArgvCarriesOverridesAndEachServerAsConfigPairs) {
  EXPECT_EQ(build_app_server_argv("/opt/codex/bin/codex", {}, {{}, "true", "approve"}),
            (Argv{"/opt/codex/bin/codex", "app-server"}));

  AppServerLaunchOptions options;
  options.overrides = standard_overrides();
  const std::vector<CodexMcpServer> servers{
      {"orrery-dezi", "/bin/dezi \"x\"", {}, {{"ORRERY-TOKEN.v", "a\"b"}, {"ÉTÉ", "1"}}},
      {"b.c d", "c:\\srv\nx", {"--a", "b c"}, {}},
  };
  const Argv argv = build_app_server_argv("codex", servers, options);
  const Argv expected{
      "codex", "app-server",
      "-c",    "features.shell_tool=false",
      "-c",    "features.view_image=false",
      "-c",    "tools.view_image=false",
      "-c",    R"(mcp_servers.orrery_dezi.command="/bin/dezi \"x\"")",
      "-c",    "mcp_servers.orrery_dezi.args=[]",
      "-c",    "mcp_servers.orrery_dezi.required=true",
      "-c",    R"(mcp_servers.orrery_dezi.default_tools_approval_mode="approve")",
      "-c",    R"(mcp_servers.orrery_dezi.env.ORRERY_TOKEN_v="a\"b")",
      "-c",    R"(mcp_servers.orrery_dezi.env._T_="1")",
      "-c",    "mcp_servers.b.c d.command=\"c:\\\\srv\nx\"",
      "-c",    R"(mcp_servers.b.c d.args=["--a","b c"])",
      "-c",    "mcp_servers.b.c d.required=true",
      "-c",    R"(mcp_servers.b.c d.default_tools_approval_mode="approve")",
  };
  EXPECT_EQ(argv, expected);
}

TEST(CodexAppServerPlan, EnvironmentIsTheAllowlistAndTheSearchPath) {
  orrery_testing::ScopedEnv env;
  env.set("PATH", "   ");
  env.set("HOME", "  /home/me ");
  env.set("USER", "");
  env.set("LANG", " \t");
  env.set("CODEX_HOME", "/home/me/.codex");
  env.set("OPENAI_API_KEY", "sk-1");
  env.set("CODEX_API_KEY", "ck-1");
  env.set("XAI_API_KEY", "x");
  env.set("TMPDIR", "/tmp");
  env.unset("LOGNAME");
  const std::map<std::string, std::string> expected{
      {"CODEX_HOME", "/home/me/.codex"},
      {"HOME", "  /home/me "},
      {"PATH", "/opt/codex:/usr/bin:/bin:/usr/sbin:/sbin:/usr/local/bin"},
  };
  auto got = build_app_server_env("/opt/codex/codex");
  for (std::string_view name : kAppServerPassThrough) {
    if (name != "HOME" && name != "CODEX_HOME" && name != "USER" && name != "LANG" &&
        name != "LOGNAME") {
      got.erase(std::string(name));  // whatever the test machine has set
    }
  }
  EXPECT_EQ(got, expected);

  // A bare name leaves the chosen path alone; a folder already on it is not added again.
  env.set("PATH", "/usr/bin:/opt/codex");
  EXPECT_EQ(build_app_server_env("codex")["PATH"], "/usr/bin:/opt/codex");
  EXPECT_EQ(build_app_server_env("/opt/codex/codex")["PATH"], "/usr/bin:/opt/codex");
}

}  // namespace
}  // namespace ai_provider_adapters::codex::session
