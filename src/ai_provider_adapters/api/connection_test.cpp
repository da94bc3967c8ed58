#include "ai_provider_adapters/api/connection.hpp"

#include <gtest/gtest.h>

namespace ai_provider_adapters::api::connection {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;
using protocol::ApiProtocol;

TEST(AuthenticationHeaders, FollowTheProtocol) {
  struct Case {
    std::string_view name;
    ApiProtocol protocol;
    std::string_view key;
    Headers expected;
  };
  const Case cases[] = {
      {"messages",
       ApiProtocol::Messages,
       "k1",
       {{"x-api-key", "k1"}, {"anthropic-version", "2023-06-01"}}},
      {"messages without key",
       ApiProtocol::Messages,
       "",
       {{"x-api-key", ""}, {"anthropic-version", "2023-06-01"}}},
      {"responses", ApiProtocol::Responses, "k2", {{"authorization", "Bearer k2"}}},
      {"chat", ApiProtocol::ChatCompletions, "k3", {{"authorization", "Bearer k3"}}},
      {"responses without key", ApiProtocol::Responses, "", {}},
      {"chat without key", ApiProtocol::ChatCompletions, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(authentication_headers(c.protocol, c.key), c.expected);
  }
}

}  // namespace
}  // namespace ai_provider_adapters::api::connection
