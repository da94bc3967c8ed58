#pragma once
// The authentication headers of a model API request, chosen by the wire protocol alone.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai_provider_adapters/api/protocol.hpp"

namespace ai_provider_adapters::api::connection {

inline constexpr std::string_view kAuthorization = "authorization";
inline constexpr std::string_view kBearerPrefix = "Bearer ";
inline constexpr std::string_view kApiKeyHeader = "x-api-key";
inline constexpr std::string_view kAnthropicVersionHeader = "anthropic-version";
inline constexpr std::string_view kAnthropicVersion = "2023-06-01";

// The (lower-case name, value) pairs that authenticate a request with the resolved credential
// `api_key`: Messages sends the key and the version header (also with an empty key); the other
// protocols send a bearer authorization, or nothing for an empty key.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> authentication_headers(
    protocol::ApiProtocol protocol, std::string_view api_key);

}  // namespace ai_provider_adapters::api::connection
