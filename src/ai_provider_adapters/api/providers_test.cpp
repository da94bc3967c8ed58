#include "ai_provider_adapters/api/providers.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_provider_adapters/catalog.hpp"

namespace ai_provider_adapters::api::providers {
namespace {

TEST(ApiProviders, ResolvesIdsAliasesAndConnections) {
  const std::string openai = catalog::default_endpoint("openai-api").value();
  const std::string kimi_code = catalog::default_endpoint("kimi-code-api").value();
  const std::string moonshot = catalog::default_endpoint("kimi-api").value();
  const std::string glm = catalog::default_endpoint("glm-api").value();
  struct Case {
    std::string_view name;
    std::string_view provider;  // empty: unsupported
    std::string endpoint;
  };
  const Case cases[] = {
      {"openai", "openai", openai},
      {"openai-api", "openai", openai},
      {"codex-cli", "openai", openai},
      {"kimi", "kimi", kimi_code},
      {"kimi-code", "kimi", kimi_code},
      {"kimi-code-api", "kimi", kimi_code},
      {"kimi-cli", "kimi", kimi_code},
      {"moonshot", "kimi", moonshot},
      {"kimi-api", "kimi", moonshot},
      {"gemini", "google", catalog::default_endpoint("gemini-api").value()},
      {"gemini-api", "google", catalog::default_endpoint("gemini-api").value()},
      {"zhipu", "glm", glm},
      {"glm-cli", "glm", glm},
      {"alibaba", "qwen", catalog::default_endpoint("qwen-api").value()},
      {"anthropic", "anthropic", catalog::default_endpoint("anthropic-api").value()},
      {"OpenAI", "", ""},
      {" openai", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = api_provider(c.name);
    if (c.provider.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().code, error::TransportErrorCode::InvalidResponse);
      EXPECT_EQ(got.error().message, "unsupported API provider: " + std::string(c.name));
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(got->id, c.provider);
      EXPECT_EQ(got->endpoint, c.endpoint);
    }
  }
  EXPECT_TRUE(moonshot.ends_with("/v1"));
  EXPECT_TRUE(kimi_code.ends_with("/coding/v1"));
  EXPECT_NE(moonshot, kimi_code);
}

TEST(ApiProviders, ListKeepsCatalogOrderAndEndpoints) {
  const auto list = api_providers();
  const std::vector<std::string> ids = {"openai", "xai", "anthropic", "kimi",   "deepseek",
                                        "google", "glm", "qwen",      "minimax"};
  ASSERT_EQ(list.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(list[i].id, ids[i]);
    EXPECT_EQ(list[i].verification, "protocol_fixture_only");
  }
  EXPECT_EQ(list[0].protocol, protocol::ApiProtocol::Responses);
  EXPECT_EQ(list[2].protocol, protocol::ApiProtocol::Messages);
  EXPECT_EQ(list[6].label, "智谱 GLM");
  // The list applies no default endpoint: kimi keeps its coding endpoint.
  EXPECT_TRUE(list[3].endpoint.ends_with("/coding/v1"));
  const auto json = api_providers_json();
  EXPECT_EQ(json[3].dump(), list[3].to_json().dump());
  EXPECT_EQ(json[0]["protocol"], "responses");
}

TEST(ApiProviders, ReaderRequiresEveryKeyOnce) {
  const std::string full =
      R"("id":"a","label":"A","protocol":"messages","endpoint":"http://x","models":["m"],)"
      R"("verification":"v")";
  struct Case {
    std::string_view name;
    std::string text;
    std::string error;  // empty: reads
  };
  const Case cases[] = {
      {"complete, extra key skipped", "[{" + full + R"(,"extra":1}])", ""},
      {"missing models",
       R"([{"id":"a","label":"A","protocol":"messages","endpoint":"e","verification":"v"}])",
       "missing field `models`"},
      {"duplicate id", "[{" + full + R"(,"id":"b"}])", "duplicate field `id`"},
      {"unknown protocol",
       R"([{"id":"a","label":"A","protocol":"Messages","endpoint":"e",)"
       R"("models":[],"verification":"v"}])",
       "unknown variant `Messages`, expected one of `chat_completions`, `responses`, `messages`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = read_api_providers(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error();
      ASSERT_EQ(got->size(), 1u);
      EXPECT_EQ((*got)[0].protocol, protocol::ApiProtocol::Messages);
      EXPECT_EQ((*got)[0].models, std::vector<std::string>{"m"});
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST(ApiProviders, ExplicitModel) {
  const auto provider = api_provider("openai").value();
  EXPECT_TRUE(provider.validate_model(" m ").has_value());
  const auto blank = provider.validate_model("  ");
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().message, "an explicit model is required");
  EXPECT_EQ(blank.error().code, error::TransportErrorCode::Config);
}

TEST(ApiCatalogId, AliasesAndConnections) {
  EXPECT_EQ(api_catalog_id("moonshot"), "kimi");
  EXPECT_EQ(api_catalog_id("kimi-code"), "kimi");
  EXPECT_EQ(api_catalog_id("minimax-cli"), "minimax");
  EXPECT_EQ(api_catalog_id("Zhipu"), std::nullopt);
  EXPECT_EQ(api_catalog_id("unknown"), std::nullopt);
}

}  // namespace
}  // namespace ai_provider_adapters::api::providers
