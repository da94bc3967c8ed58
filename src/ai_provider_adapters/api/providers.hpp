#pragma once
// The HTTP model API providers of the built-in vendor catalog: resolving a provider name, an
// alias or a connection id to one provider, and the explicit-model check.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_provider_adapters/api/error.hpp"

namespace ai_provider_adapters::api::providers {

inline constexpr std::string_view kUnsupportedProviderPrefix = "unsupported API provider: ";
inline constexpr std::string_view kExplicitModelRequired = "an explicit model is required";
inline constexpr std::string_view kVerification = "protocol_fixture_only";

// The wire protocol of a provider's default API.
enum class ApiProtocol : std::uint8_t { ChatCompletions, Responses, Messages };
inline constexpr std::array<std::string_view, 3> kProtocolNames = {"chat_completions", "responses",
                                                                   "messages"};

// One API provider. Plain value.
struct ApiProvider {
  std::string id;
  std::string label;
  ApiProtocol protocol = ApiProtocol::ChatCompletions;
  // The base URL of the API. The catalog's hosts are not part of this build yet, so it is
  // empty here; callers of this build read only `id`.
  std::string endpoint;
  std::vector<std::string> models;
  std::string verification;

  // Succeeds when `model` is not blank; otherwise a config error kExplicitModelRequired. No
  // default model is ever chosen.
  [[nodiscard]] std::expected<void, error::TransportError> validate_model(
      std::string_view model) const;
  friend bool operator==(const ApiProvider&, const ApiProvider&) = default;
};

// Every vendor of the built-in catalog, in catalog order.
[[nodiscard]] std::vector<ApiProvider> api_providers();
// The vendor id of a vendor id, an alias ("zhipu", "gemini", "alibaba", "moonshot",
// "kimi-code") or a technical connection id; none when the catalog names it nowhere. Exact
// comparison: no trimming or case folding.
[[nodiscard]] std::optional<std::string> api_catalog_id(std::string_view id);
// The provider of `name` (through api_catalog_id, else the name itself), or an invalid_response
// error "unsupported API provider: {name}" with the name as passed. Reads nothing from disk.
[[nodiscard]] std::expected<ApiProvider, error::TransportError> api_provider(std::string_view name);

}  // namespace ai_provider_adapters::api::providers
