#include "orrery_client/worker/provider.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orrery_client::worker::provider {
namespace {

using nlohmann::json;
namespace cfg = local_runtime::config;

json native(std::string wire, std::string id = "n") {
  return json{{"id", std::move(id)},
              {"wire", std::move(wire)},
              {"executable", "/bin/agent"},
              {"model", "m"}};
}
json api(std::string id = "a", bool with_provider = true) {
  json out = {{"id", std::move(id)},
              {"wire", with_provider ? "api" : "chat_completions"},
              {"endpoint", " https://e "},
              {"model", "gpt"},
              {"api_key", "k"}};
  if (with_provider) {
    out["provider"] = "openai";
  }
  return out;
}
json with(json base, const json& patch) {
  base.merge_patch(patch);
  return base;
}

std::expected<BoundProvider, std::string> bind_section(const json& ai,
                                                       std::optional<std::string> chosen = {}) {
  json document = {{"workspace_root", "/w"}};
  if (!ai.is_null()) {
    document["ai"] = ai;
  }
  auto config = cfg::ClientConfig::parse(document.dump(), "/c.json");
  EXPECT_TRUE(config) << config.error().message;
  cfg::CloudConfig cloud;
  cloud.worker_connection_id = std::move(chosen);
  return bind(*config, cloud);
}

TEST(ProviderBind, RefusalsNameTheProblemAndNeverPickAnotherConnection) {
  struct Case {
    std::string_view name;
    json ai;
    std::optional<std::string> chosen;
    std::string refusal;
  };
  const json retired = {{"id", "old"}, {"wire", "claude_cli"}};
  const Case cases[] = {
      {"no section", nullptr, {}, "no AI config; add the connection this Worker serves"},
      {"only retired",
       {{"connections", {retired}}},
       {},
       "claude_cli (Claude bare) has been retired; configure claude_cli_native for the native CLI "
       "session or api with the Anthropic provider for the Derod tool loop. Existing history "
       "remains readable; no automatic migration."},
      {"two usable",
       {{"connections", {api(), native("claude_cli_native")}}},
       {},
       "several AI connections are configured; set cloud.worker_connection_id to the one this "
       "Worker serves"},
      {"unknown id", {{"connections", {api()}}}, "zz", "AI connection zz is not configured"},
      {"blank id",
       {{"connections", {api()}}},
       "  ",
       "AI connection id is required; refusing to pick a default connection"},
      {"claude with base url",
       {{"connections", {with(native("claude_cli_native", "c"), {{"base_url", "https://x"}})}}},
       {},
       "AI connection c is claude_cli_native with an API base URL or credential; the Worker's "
       "Claude lane is the subscription-only personal seat (no API key, no relay), so it is "
       "refused"},
      {"invalid section",
       {{"connections", json::object()}},
       {},
       "invalid AI configuration: connections must be an array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bound = bind_section(c.ai, c.chosen);
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error(), c.refusal);
  }
}

TEST(ProviderBind, EachWireGivesItsFamilyAndCarriesOnlyItsOwnSetting) {
  struct Case {
    std::string_view name;
    json connection;
    std::string wire;
    ProviderFamily family;
    std::optional<std::string> effort;
    std::optional<std::string> thinking;
    std::string executable = "/bin/agent";
  };
  const Case cases[] = {
      {"grok", with(native("grok_cli_native"), {{"effort", "low"}}), "grok_cli_native",
       ProviderFamily::Grok, "low", std::nullopt},
      {"codex", with(native("codex_cli_native"), {{"effort", "high"}}), "codex_cli_native",
       ProviderFamily::Codex, "high", std::nullopt},
      {"claude", with(native("claude_cli_native"), {{"effort", "max"}}), "claude_cli_native",
       ProviderFamily::Claude, "max", std::nullopt},
      {"kimi", with(native("kimi_cli_native"), {{"thinking", "on"}}), "kimi_cli_native",
       ProviderFamily::Kimi, std::nullopt, "on"},
      {"gemini", native("gemini_cli_native"), "gemini_cli_native", ProviderFamily::Gemini,
       std::nullopt, std::nullopt},
      {"api", api(), "api", ProviderFamily::Api, std::nullopt, std::nullopt, ""},
      {"chat completions", api("a", false), "chat_completions", ProviderFamily::Api, std::nullopt,
       std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One usable connection beside a retired one is taken.
    auto bound = bind_section(
        {{"connections", {json{{"id", "old"}, {"wire", "claude_cli"}}, c.connection}}});
    ASSERT_TRUE(bound) << bound.error();
    EXPECT_EQ(bound->wire, c.wire);
    EXPECT_EQ(bound->family, c.family);
    EXPECT_EQ(bound->effort, c.effort);
    EXPECT_EQ(bound->thinking, c.thinking);
    EXPECT_EQ(bound->executable, c.executable);
    EXPECT_EQ(bound->api.has_value(), c.family == ProviderFamily::Api);
  }
  auto chosen = bind_section({{"connections", {api("a"), native("grok_cli_native", "g")}}}, " g ");
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(chosen->family, ProviderFamily::Grok);
  auto api_bound = bind_section({{"connections", {api()}}});
  ASSERT_TRUE(api_bound) << api_bound.error();
  EXPECT_EQ(api_bound->api->endpoint, "https://e");
  EXPECT_EQ(api_bound->api->provider, "openai");
  EXPECT_NE(api_bound->api->protocol, 0);
  EXPECT_EQ(api_bound->model, "gpt");
}

TEST(ProviderGroupedArgv, WrapsThroughTheProcessGroupMode) {
  auto empty = grouped_argv({}, std::filesystem::path("/opt/orrery-client"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, (std::vector<std::string>{"/opt/orrery-client", "worker-exec-group", "--"}));
  auto own = grouped_argv({"grok", "agent", "stdio"});
  ASSERT_TRUE(own);
  ASSERT_EQ(own->size(), 6u);
  EXPECT_EQ((*own)[0], std::filesystem::read_symlink("/proc/self/exe").string());
  EXPECT_EQ((*own)[3], "grok");
}

TEST(ProviderHandOnlyPermission, AllowsOnlyTheDezisTools) {
  struct Case {
    std::string_view name;
    json params;
    bool allowed;
  };
  const Case cases[] = {
      {"tool name prefix",
       {{"toolCall", {{"rawInput", {{"tool_name", "orrery-hand__read"}}}}}},
       true},
      {"meta server", {{"toolCall", {{"_meta", {{"serverName", "orrery-hand"}}}}}}, true},
      {"plain server", {{"toolCall", {{"serverName", "orrery-hand"}}}}, true},
      {"meta names another server; plain path not consulted",
       {{"toolCall", {{"_meta", {{"serverName", "other"}}}, {"serverName", "orrery-hand"}}}},
       false},
      {"meta server of another type",
       {{"toolCall", {{"_meta", {{"serverName", 7}}}, {"serverName", "orrery-hand"}}}},
       false},
      {"meta names another server but tool name is the Dezi's",
       {{"toolCall",
         {{"_meta", {{"serverName", "other"}}},
          {"rawInput", {{"tool_name", "orrery-hand__write"}}}}}},
       true},
      {"built-in tool", {{"toolCall", {{"rawInput", {{"tool_name", "bash"}}}}}}, false},
      {"prefix without separator",
       {{"toolCall", {{"rawInput", {{"tool_name", "orrery-hand"}}}}}},
       false},
      {"neither", {{"toolCall", json::object()}}, false},
      {"not an object", json::array(), false},
  };
  const auto policy = hand_only_permission();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The policy answers "refuse".
    EXPECT_EQ(!policy(c.params), c.allowed);
  }
}

}  // namespace
}  // namespace orrery_client::worker::provider
