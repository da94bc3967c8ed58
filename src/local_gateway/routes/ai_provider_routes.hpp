#pragma once
// The route layer of the AI provider routes ("/api/local/ai-providers", ".../scan", ".../test",
// ".../add-key") with the admission of the three acting requests, and of "/api/local/ai-access",
// the snapshot of where this device's AI traffic may go.

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "local_gateway/ai_providers/routes.hpp"
#include "local_gateway/families.hpp"

namespace region_gate::host_observer {
class HostObserver;
}  // namespace region_gate::host_observer

namespace local_gateway::routes {

// Largest provider request body read; one byte more is refused.
inline constexpr std::size_t kProviderBodyLimit = 16384;
inline constexpr std::string_view kProviderBodyTooLarge = "request body too large or unreadable";
inline constexpr std::string_view kObjectBodyRequired = "a JSON object body is required";
inline constexpr std::string_view kDeviceTokenRequired = "DEVICE_TOKEN_REQUIRED";
inline constexpr std::string_view kDeviceTokenRequiredMessage = "device token required";
inline constexpr std::string_view kSignInFirst =
    "sign in to Orrery first; AI resources are scanned and keys are added only for a signed-in "
    "account that this device belongs to";
inline constexpr std::string_view kDeviceUnbound = "DEVICE_UNBOUND";
inline constexpr std::string_view kDeviceUnboundMessage =
    "this device has no Orrery device record yet";
inline constexpr std::string_view kAiAccessSchema = "orrery.ai-access.v1";
inline constexpr std::string_view kAiAccessSource = "orrery-host-network";
inline constexpr std::string_view kAuthorityPurpose = "ai-providers";

// Where a route's environment comes from: the process environment, and the one a scan uses
// (the login shell's PATH after emptying the cache). The scan source blocks.
struct EnvSources {
  std::function<ai_providers::routes::Environment()> process;
  std::function<ai_providers::routes::Environment()> scan;
};

// The family. Immutable; shared by every request task.
class AiProviderRoutes final : public FamilyRoutes {
public:
  // `first_run` may be null: the acting requests are then refused as unported. `providers` may
  // be null: only the AI access snapshot is served, the provider routes are unported.
  AiProviderRoutes(std::shared_ptr<ai_providers::routes::ProviderRoutes> providers,
                   std::shared_ptr<NativeFirstRun> first_run,
                   std::shared_ptr<const region_gate::host_observer::HostObserver> observer,
                   EnvSources env);
  ~AiProviderRoutes() override;

  // FamilyRoutes
  [[nodiscard]] boost::asio::awaitable<http_server::Response> serve(FamilyRequest request) override;

private:
  struct Impl;

  [[nodiscard]] boost::asio::awaitable<http_server::Response> ai_access(std::uint64_t now_ms) const;

  std::unique_ptr<Impl> impl_;
};

}  // namespace local_gateway::routes
