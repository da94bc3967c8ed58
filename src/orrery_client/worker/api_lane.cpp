#include "orrery_client/worker/api_lane.hpp"

#include <variant>

#include <fmt/format.h>

#include "ai_provider_adapters/api/providers.hpp"
#include "base/text.hpp"
#include "orrery_client/worker/provider.hpp"

namespace orrery_client::worker::api_lane {

std::expected<provider::BoundProvider, std::string> bind(
    const local_runtime::config::AiConnection& connection) {
  const auto* api = std::get_if<local_runtime::config::HttpApi>(&connection.kind);
  if (api == nullptr) {
    return std::unexpected(fmt::format(fmt::runtime(kNotApiFormat), connection.id));
  }
  const std::string endpoint{base::trim_ascii(api->endpoint)};
  const std::string model{base::trim_ascii(api->model)};
  if (endpoint.empty() || model.empty()) {
    return std::unexpected(fmt::format(fmt::runtime(kNeedsEndpointFormat), connection.id));
  }
  ApiBinding binding{connection, endpoint, api->provider, 0, nullptr};
  if (api->provider) {
    auto found = ai_provider_adapters::api::providers::api_provider(*api->provider);
    if (!found) {
      return std::unexpected(found.error().message);
    }
    // Codes count from 1 so that 0 stays "no provider".
    binding.protocol = static_cast<std::uint8_t>(static_cast<std::uint8_t>(found->protocol) + 1);
  }
  provider::BoundProvider bound;
  bound.api = std::move(binding);
  bound.model = model;
  bound.wire = api->provider ? provider::kWireApi : provider::kWireChatCompletions;
  bound.family = provider::ProviderFamily::Api;
  return bound;
}

}  // namespace orrery_client::worker::api_lane
