#pragma once
// The Cloud section of the client configuration: how this client reaches the Orrery Cloud.
// Interpreted on every use; explicit wire, and tokens only as env: or file: references.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "local_runtime/error.hpp"

namespace local_runtime::config {

inline constexpr std::string_view kCloudWire = "orrery_0_100_66";
inline constexpr std::size_t kDeviceNameLimit = 80;
inline constexpr std::size_t kWorkerNodeIdLimit = 200;
inline constexpr std::string_view kWorkerNodeIdPrefix = "wn_";

inline constexpr std::string_view kCloudNotObjectFormat =
    "invalid Cloud configuration: expected object or null, got {}";
inline constexpr std::string_view kCloudNoWire =
    "Cloud configuration does not specify wire; refusing implicit protocol fallback";
inline constexpr std::string_view kCloudWireUnsupportedFormat =
    "Cloud wire \"{}\" is not supported; this client only runs explicit {}";
inline constexpr std::string_view kCloudNoBaseUrl = "Cloud configuration requires base_url";
inline constexpr std::string_view kCloudBaseUrlScheme =
    "Cloud base_url must be an http:// or https:// URL";
inline constexpr std::string_view kCloudNoTenant = "Cloud configuration requires tenant_id";
inline constexpr std::string_view kCloudNoTokenRef =
    "Cloud configuration requires token_ref; refusing inline tokens";
inline constexpr std::string_view kCloudTokenRefForm =
    "Cloud token_ref must be an env: or file: reference";
inline constexpr std::string_view kCloudInlineToken =
    "Cloud configuration must not include token; use token_ref";
inline constexpr std::string_view kCloudInlineWorkerToken =
    "Cloud configuration must not include worker_token; use worker_token_ref";
inline constexpr std::string_view kCloudWorkerNodeIdForm =
    "Cloud worker_node_id must be a server-issued wn_ id";
inline constexpr std::string_view kCloudWorkerTokenRefForm =
    "Cloud worker_token_ref must be an env: or file: reference";

// A validated Cloud section. In-memory only; never written back.
struct CloudConfig {
  std::string wire;  // always kCloudWire
  std::string base_url;
  std::string tenant_id;
  std::string token_ref;
  std::optional<std::string> device_name;
  std::optional<std::string> worker_node_id;
  std::optional<std::string> worker_token_ref;
  std::optional<std::string> worker_connection_id;
  friend bool operator==(const CloudConfig&, const CloudConfig&) = default;
};

// Interprets the `cloud` value of the document (null for an absent one): none when no Cloud is
// configured (null, or only "handPermissions"), the validated section, or a config error with the
// message of the first failed check. Messages never carry a token's value. Pure; any thread.
[[nodiscard]] std::expected<std::optional<CloudConfig>, RuntimeError> parse_cloud_config(
    const nlohmann::json* cloud);

}  // namespace local_runtime::config
