#pragma once
// The binding of an HTTP model API connection to the Worker's in-process API lane: the
// connection's endpoint, its provider and the provider's protocol. Pure; starts nothing.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "local_runtime/config/ai.hpp"

namespace orrery_client::worker::provider {
struct BoundProvider;
}

namespace orrery_client::worker::api_lane {

inline constexpr std::string_view kNotApiFormat = "AI connection {} is not an API connection";
inline constexpr std::string_view kNeedsEndpointFormat =
    "AI connection {} needs an exact endpoint and model";

// The transport a lane may share between calls; binding leaves it empty.
class SharedTransport {
public:
  virtual ~SharedTransport() = default;
};

// What an API lane serves: a copy of the connection, its trimmed endpoint, the optional provider
// name and that provider's protocol code (0 without a provider). Copies share the transport.
struct ApiBinding {
  local_runtime::config::AiConnection connection;
  std::string endpoint;
  std::optional<std::string> provider;
  std::uint8_t protocol = 0;
  std::shared_ptr<SharedTransport> transport;
};

// Binds an "api" or "chat_completions" connection. Refusals: not an API connection; a blank
// endpoint or model; an unknown provider (the provider table's own text).
[[nodiscard]] std::expected<provider::BoundProvider, std::string> bind(
    const local_runtime::config::AiConnection& connection);

}  // namespace orrery_client::worker::api_lane
