#pragma once
// The HTTP model API providers of the built-in vendor catalog: the provider list, resolving a
// provider name, an alias or a connection id to one provider with its endpoint, and the
// explicit-model check.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ai_provider_adapters/api/error.hpp"
#include "ai_provider_adapters/api/protocol.hpp"

namespace ai_provider_adapters::api::providers {

inline constexpr std::string_view kUnsupportedProviderPrefix = "unsupported API provider: ";
inline constexpr std::string_view kExplicitModelRequired = "an explicit model is required";
inline constexpr std::string_view kVerification = "protocol_fixture_only";
// Where the local service lists the providers.
inline constexpr std::string_view kApiProvidersKey = "api_providers";
// What the program says when it stops because the built-in provider list does not read.
inline constexpr std::string_view kBundledProvidersDefect = "bundled API provider configuration";

// One API provider. Plain value.
struct ApiProvider {
  std::string id;
  std::string label;
  api::protocol::ApiProtocol protocol = api::protocol::ApiProtocol::ChatCompletions;
  std::string endpoint;  // base URL, without the protocol's path
  std::vector<std::string> models;
  std::string verification;

  // Succeeds when `model` is not blank; otherwise a config error kExplicitModelRequired. The
  // provider's own fields are not consulted and no default model is ever chosen.
  [[nodiscard]] std::expected<void, error::TransportError> validate_model(
      std::string_view model) const;
  // The JSON object of the six fields (keys in byte order).
  [[nodiscard]] nlohmann::json to_json() const;
  friend bool operator==(const ApiProvider&, const ApiProvider&) = default;
};

// Reads a JSON array of provider objects: the six keys are required ("missing field `id`"),
// a key given twice is refused ("duplicate field `id`"), other keys are skipped. The error is
// the reader's one-line text.
[[nodiscard]] std::expected<std::vector<ApiProvider>, std::string> read_api_providers(
    std::string_view json_text);

// Every vendor of the built-in catalog in document order, each with the catalog's own
// endpoint (no default endpoint applied). Reads the built-in text afresh.
[[nodiscard]] std::vector<ApiProvider> api_providers();
// The JSON array of api_providers(), as the local service lists it under kApiProvidersKey.
[[nodiscard]] nlohmann::json api_providers_json();
// The vendor id of a vendor id, an alias ("zhipu", "gemini", "alibaba", "moonshot",
// "kimi-code") or a technical connection id; none when the catalog names it nowhere. Exact
// comparison: no trimming or case folding.
[[nodiscard]] std::optional<std::string> api_catalog_id(std::string_view id);
// The provider of `name` (through api_catalog_id, else the name itself) with the default
// endpoint of `name` ("moonshot" counts as "kimi-api") when there is one, or an
// invalid_response error "unsupported API provider: {name}" with the name as passed.
[[nodiscard]] std::expected<ApiProvider, error::TransportError> api_provider(std::string_view name);

}  // namespace ai_provider_adapters::api::providers
