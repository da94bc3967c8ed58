#include "ai_provider_adapters/api/providers.hpp"

#include <gtest/gtest.h>

namespace ai_provider_adapters::api::providers {
namespace {

TEST(ApiProviders, ResolvesIdsAliasesAndConnections) {
  struct Case {
    std::string_view name;
    std::string_view provider;  // empty: unsupported
  };
  const Case cases[] = {
      {"openai", "openai"},
      {"openai-api", "openai"},
      {"codex-cli", "openai"},
      {"kimi", "kimi"},
      {"kimi-code", "kimi"},
      {"moonshot", "kimi"},
      {"kimi-api", "kimi"},
      {"gemini", "google"},
      {"gemini-api", "google"},
      {"zhipu", "glm"},
      {"glm-cli", "glm"},
      {"alibaba", "qwen"},
      {"anthropic", "anthropic"},
      {"OpenAI", ""},
      {" openai", ""},
      {"", ""},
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
    }
  }
  EXPECT_EQ(api_providers().size(), 9u);
}

TEST(ApiProviders, ExplicitModel) {
  const auto provider = api_provider("openai").value();
  EXPECT_TRUE(provider.validate_model(" m ").has_value());
  const auto blank = provider.validate_model(" \t");
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().message, "an explicit model is required");
  EXPECT_EQ(blank.error().code, error::TransportErrorCode::Config);
}

}  // namespace
}  // namespace ai_provider_adapters::api::providers
