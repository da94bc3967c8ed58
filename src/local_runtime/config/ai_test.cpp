#include "local_runtime/config/ai.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/scoped_env.hpp"

namespace local_runtime::config {
namespace {

using Json = nlohmann::json;

Json section(Json connections) {
  return Json{{"connections", std::move(connections)}};
}

Json api(std::string id = "a") {
  return Json{{"id", std::move(id)},     {"wire", "api"}, {"provider", "openai"},
              {"endpoint", "https://e"}, {"model", "m"},  {"api_key", "inline-key-1"}};
}

Json native(std::string wire, std::string id = "n") {
  return Json{{"id", std::move(id)},
              {"wire", std::move(wire)},
              {"executable", "/bin/agent"},
              {"model", "m"}};
}

Json with(Json base, const Json& patch) {
  base.merge_patch(patch);
  return base;
}

TEST(AiConfig, Refusals) {
  struct Case {
    std::string_view name;
    Json ai;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"array section", Json::array(), "invalid AI configuration: expected object or null, got []"},
      {"no connections", Json::object(), "invalid AI configuration: connections array is required"},
      {"connections object", Json{{"connections", Json::object()}},
       "invalid AI configuration: connections must be an array"},
      {"empty with valid rules", Json{{"connections", Json::array()}, {"project_rules", nullptr}},
       "invalid AI configuration: connections must not be empty"},
      {"element not object", section({1}), "AI connection must be an object"},
      {"blank id", section({with(api(), {{"id", " "}})}),
       "invalid AI configuration: connections[0].id is required"},
      {"duplicate after trim", section({api("a"), api(" a ")}),
       "invalid AI configuration: duplicate connection id a"},
      {"retired id reused", section({Json{{"id", "r"}, {"wire", "claude_cli"}}, api("r")}),
       "invalid AI configuration: duplicate connection id r"},
      {"no wire", section({with(api(), {{"wire", nullptr}})}),
       "AI connection a does not specify wire; refusing implicit protocol fallback"},
      {"capital wire", section({native("CLAUDE_CLI_NATIVE")}),
       "AI connection n wire \"CLAUDE_CLI_NATIVE\" is not supported; this client only runs "
       "explicit api, chat_completions, claude_cli_native, grok_cli_native, codex_cli_native, "
       "kimi_cli_native or gemini_cli_native"},
      {"key wire with effort", section({with(api(), {{"effort", "high"}})}),
       "AI connection a is api and must not set executable, base_url or effort"},
      {"chat with provider before endpoint",
       section({with(api(), {{"wire", "chat_completions"}, {"endpoint", nullptr}})}),
       "AI connection a provider requires wire=api"},
      {"blank provider", section({with(api(), {{"provider", " "}})}),
       "AI connection a requires provider when wire is api"},
      {"unknown provider", section({with(api(), {{"provider", "acme"}})}),
       "unsupported API provider: acme"},
      {"no endpoint", section({with(api(), {{"endpoint", nullptr}})}),
       "AI connection a requires an exact endpoint; refusing provider default fallback"},
      {"capital scheme", section({with(api(), {{"endpoint", "HTTPS://e"}})}),
       "AI connection a endpoint must be an http:// or https:// URL"},
      {"no model", section({with(api(), {{"model", ""}})}),
       "AI connection a requires an exact model; refusing provider default fallback"},
      {"no key", section({with(api(), {{"api_key", nullptr}})}),
       "AI connection a requires api_key or credential_ref"},
      {"native with key", section({with(native("grok_cli_native"), {{"api_key", "k"}})}),
       "AI connection n is grok_cli_native and must not set endpoint or api_key"},
      {"native no executable",
       section({with(native("gemini_cli_native"), {{"executable", nullptr}})}),
       "AI connection n requires an exact executable absolute path; refusing PATH lookup"},
      {"native relative", section({with(native("codex_cli_native"), {{"executable", "bin/x"}})}),
       "AI connection n executable must be an absolute path; refusing relative lookup"},
      {"claude effort case", section({with(native("claude_cli_native"), {{"effort", "High"}})}),
       "AI connection n effort \"High\" is not supported; use low, medium, high, xhigh, max"},
      {"claude base_url scheme",
       section({with(native("claude_cli_native"), {{"base_url", "ftp://x"}})}),
       "AI connection n base_url must be an http:// or https:// URL"},
      {"claude chat completions",
       section(
           {with(native("claude_cli_native"), {{"base_url", "https://x/v1/chat/completions"}})}),
       "AI connection n base_url is the native Messages origin; refusing a Chat Completions "
       "endpoint"},
      {"rules not object", Json{{"connections", {api()}}, {"project_rules", 3}},
       "ai.project_rules must be an object or null, got 3"},
      {"rules family", Json{{"connections", {api()}}, {"project_rules", {{"family", "Copilot"}}}},
       "ai.project_rules.family \"copilot\" is not supported; use codex, claude, grok, gemini or "
       "kimi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = parse_ai_config(&c.ai);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().code, RuntimeErrorCode::Config);
    EXPECT_EQ(got.error().message, c.message);
    EXPECT_EQ(got.error().message.find("inline-key-1"), std::string::npos);
  }
}

TEST(AiConfig, ReadsEveryWire) {
  const Json ai{{"connections",
                 {api("a"),
                  Json{{"id", "c"},
                       {"wire", " chat_completions "},
                       {"endpoint", "http://"},
                       {"model", "m"},
                       {"credential_ref", "env:K"}},
                  with(native("claude_cli_native", "cl"), {{"effort", "xhigh"}}),
                  with(native("codex_cli_native", "co"),
                       {{"endpoint", ""}, {"base_url", "ignored"}, {"effort", "anything"}}),
                  with(native("kimi_cli_native", "k"), {{"effort", "deep"}}),
                  native("gemini_cli_native", "g"),
                  Json{{"id", "old"}, {"wire", " claude_cli "}, {"model", 5}}}},
                {"project_rules", {{"cli", "Claude-Code"}, {"fallbackName", " F "}}},
                {"read_only", "yes"},
                {"runtime", {{"read_only", true}}}};
  const auto got = parse_ai_config(&ai);
  ASSERT_TRUE(got.has_value()) << got.error().message;
  const AiConfig& config = **got;
  std::vector<std::string_view> wires;
  for (const auto& c : config.connections) {
    wires.push_back(c.wire());
  }
  EXPECT_EQ(wires, (std::vector<std::string_view>{"api", "chat_completions", "claude_cli_native",
                                                  "codex_cli_native", "kimi_cli_native",
                                                  "gemini_cli_native"}));
  EXPECT_EQ(std::get<HttpApi>(config.connections[0].kind).provider, "openai");
  EXPECT_EQ(std::get<KimiCliNative>(config.connections[4].kind).thinking, "deep");
  EXPECT_EQ(config.retired_connection_ids, std::vector<std::string>{"old"});
  EXPECT_EQ(config.project_rules, (ProjectRulesConfig{"claude", std::string("F"), std::nullopt}));
  EXPECT_FALSE(config.read_only);

  EXPECT_EQ(config.connection(" cl ")->get().view_endpoint(), "(native login)");
  EXPECT_EQ(config.connection("a")->get().view_endpoint(), "https://e");
  EXPECT_EQ(config.connection("g")->get().view_endpoint(), "");
  EXPECT_EQ(config.connection(" ").error().message,
            "AI connection id is required; refusing to pick a default connection");
  EXPECT_EQ(config.connection("old").error().message,
            "AI connection old: claude_cli (Claude bare) has been retired; configure "
            "claude_cli_native for the native CLI session or api with the Anthropic provider for "
            "the Derod tool loop. Existing history remains readable; no automatic migration.");
  EXPECT_EQ(config.connection("A").error().message, "AI connection A is not configured");

  const Json null_ai;
  EXPECT_FALSE(parse_ai_config(&null_ai)->has_value());
  EXPECT_FALSE(parse_ai_config(nullptr)->has_value());
}

TEST(AiConfig, RulesAndReadOnly) {
  struct Case {
    std::string_view name;
    Json extra;
    std::string family;
    bool read_only;
  };
  const std::vector<Case> cases = {
      {"numeric family decides",
       {{"project_rules", {{"family", 3}, {"cli", "grok"}}}},
       "codex",
       false},
      {"gemini alias", {{"project_rules", {{"family", " GEMINI-CLI "}}}}, "gemini", false},
      {"readOnly true", {{"readOnly", true}}, "codex", true},
      {"runtime readOnly", {{"runtime", {{"readOnly", true}}}}, "codex", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json ai = with(section({api()}), c.extra);
    const auto got = parse_ai_config(&ai);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ((*got)->project_rules.family, c.family);
    EXPECT_EQ((*got)->read_only, c.read_only);
  }
}

TEST(AiConfig, CredentialAtUse) {
  orrery_testing::ScopedEnv env;
  env.set("RB_AI_KEY", "from-env");
  env.unset("RB_AI_MISSING");
  const Json ai = section(
      {with(api("both"), {{"api_key", " inline "}, {"credential_ref", "env:RB_AI_MISSING"}}),
       with(api("ref"), {{"api_key", nullptr}, {"credential_ref", "env:RB_AI_KEY"}}),
       with(api("bad"), {{"api_key", nullptr}, {"credential_ref", "env:RB_AI_MISSING"}}),
       native("claude_cli_native", "cl"),
       with(native("claude_cli_native", "clr"), {{"credential_ref", "env:RB_AI_KEY"}}),
       native("codex_cli_native", "co")});
  const auto config = parse_ai_config(&ai).value().value();
  const auto secret = [&](std::string_view id) {
    return config.connection(id)->get().resolve_credential();
  };
  EXPECT_EQ(secret("both").value(), "inline");
  EXPECT_EQ(secret("ref").value(), "from-env");
  EXPECT_EQ(secret("bad").error().message, "credential_ref env:RB_AI_MISSING is not set");
  EXPECT_EQ(secret("cl").value(), "");
  EXPECT_EQ(secret("clr").value(), "from-env");
  EXPECT_EQ(secret("co").value(), "");
}

TEST(AiConfig, CapabilityStatus) {
  const Json two =
      section({api("a"), native("codex_cli_native", "x"), native("codex_cli_native", "y")});
  EXPECT_EQ(ai_capability_status(&two),
            (CapabilityStatus{true, "1 api, 2 codex_cli_native connection(s)"}));
  EXPECT_EQ(ai_capability_status(nullptr), (CapabilityStatus{false, "not configured"}));
  const Json retired = section({Json{{"id", "r"}, {"wire", "claude_cli"}}});
  EXPECT_EQ(ai_capability_status(&retired), (CapabilityStatus{false, std::string(kAiRetiredText)}));
  const Json bad = Json::array();
  EXPECT_EQ(ai_capability_status(&bad).reason,
            "invalid AI configuration: expected object or null, got []");
}

}  // namespace
}  // namespace local_runtime::config
