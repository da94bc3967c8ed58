#include "ai_provider_adapters/catalog.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace ai_provider_adapters::catalog {
namespace {

using Json = nlohmann::json;

const Json* find_connection(const Json& catalog, std::string_view id) {
  for (const auto& entry : catalog["connections"]) {
    if (entry["id"] == id) {
      return &entry;
    }
  }
  return nullptr;
}

TEST(ConnectionCatalog, ListsEveryConnectionWithItsEndpoint) {
  const Json& catalog = cached_connection_catalog();
  const Json& connections = catalog["connections"];
  ASSERT_EQ(connections.size(), 19u);
  std::size_t cli = 0;
  std::size_t api = 0;
  for (const auto& entry : connections) {
    (entry["kind"] == "cli" ? cli : api) += 1;
  }
  EXPECT_EQ(cli, 9u);
  EXPECT_EQ(api, 10u);
  EXPECT_EQ(connections[0]["id"], "codex-cli");
  EXPECT_EQ(connections[13]["id"], "glm-api");  // glm lists its API connection first

  const Json* kimi_api = find_connection(catalog, "kimi-api");
  ASSERT_NE(kimi_api, nullptr);
  const std::string moonshot = (*kimi_api)["api"]["baseUrl"];
  EXPECT_TRUE(moonshot.ends_with("/v1"));
  EXPECT_EQ((*kimi_api)["api"]["nativeBaseUrl"], moonshot);
  EXPECT_EQ((*kimi_api)["api"]["protocol"], "chat_completions");
  const Json* anthropic = find_connection(catalog, "anthropic-api");
  EXPECT_EQ((*anthropic)["api"]["protocol"], "messages");
  EXPECT_EQ((*anthropic)["api"]["headers"]["anthropic-version"], "2023-06-01");

  // A CLI connection is copied unchanged.
  const Json tree = vendor_catalog_tree();
  EXPECT_EQ(*find_connection(catalog, "codex-cli"), tree[0]["technicalConnections"][0]);

  EXPECT_EQ(catalog["commonInstallDirs"]["posix"].size(), 14u);
  EXPECT_EQ(catalog["commonInstallDirs"]["posix"][0], "~/.local/bin");
  EXPECT_EQ(catalog["commonInstallDirs"]["windows"].size(), 3u);
}

TEST(ConnectionCatalog, BuiltInTextHoldsTheFixedFacts) {
  const Json tree = vendor_catalog_tree();
  const std::size_t sources[] = {1, 1, 1, 2, 3, 1, 3, 2, 4};
  ASSERT_EQ(tree.size(), std::size(sources));
  for (std::size_t i = 0; i < tree.size(); ++i) {
    SCOPED_TRACE(tree[i]["id"].get<std::string>());
    EXPECT_EQ(tree[i]["sources"].size(), sources[i]);
    for (const auto& connection : tree[i]["technicalConnections"]) {
      if (connection["kind"] == "api") {
        EXPECT_EQ(connection["api"]["modelsPath"], "/models");
        EXPECT_EQ(connection["api"]["nativeBaseUrl"], connection["api"]["baseUrl"]);
      } else {
        EXPECT_EQ(connection["cli"]["versionArgs"], Json::array({"--version"}));
        EXPECT_EQ(connection["cli"]["installDirs"]["windows"], Json::array());
      }
    }
  }
}

TEST(DefaultEndpoint, VendorsConnectionsAndNone) {
  struct Case {
    std::string_view id;
    std::optional<std::string_view> path_suffix;
  };
  const Case cases[] = {
      {"openai", "/v1"},           {"kimi", "/coding/v1"},
      {"kimi-api", "/v1"},         {"google", "/v1beta/openai"},
      {"glm", "/api/paas/v4"},     {"qwen", "/compatible-mode/v1"},
      {"codex-cli", std::nullopt}, {"moonshot", std::nullopt},
      {"nobody", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto got = default_endpoint(c.id);
    ASSERT_EQ(got.has_value(), c.path_suffix.has_value());
    if (got) {
      EXPECT_TRUE(got->starts_with("https://")) << *got;
      EXPECT_TRUE(got->ends_with(*c.path_suffix)) << *got;
    }
  }
  EXPECT_NE(default_endpoint("kimi"), default_endpoint("kimi-api"));
}

}  // namespace
}  // namespace ai_provider_adapters::catalog
