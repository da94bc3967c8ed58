#include "ai_provider_adapters/api/connection.hpp"

namespace ai_provider_adapters::api::connection {

std::vector<std::pair<std::string, std::string>> authentication_headers(
    protocol::ApiProtocol protocol, std::string_view api_key) {
  std::vector<std::pair<std::string, std::string>> out;
  if (protocol == protocol::ApiProtocol::Messages) {
    out.emplace_back(kApiKeyHeader, api_key);
    out.emplace_back(kAnthropicVersionHeader, kAnthropicVersion);
  } else if (!api_key.empty()) {
    out.emplace_back(kAuthorization, std::string(kBearerPrefix) + std::string(api_key));
  }
  return out;
}

}  // namespace ai_provider_adapters::api::connection
