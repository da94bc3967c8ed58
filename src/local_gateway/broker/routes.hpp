#pragma once
// The session broker's route family: "/api/local/session-broker/status" answers who is signed
// in on this device, "/api/local/session-broker/mint" mints a product session from the device's
// Cloud session. The surface has checked the credential and the method before it hands a
// request here.

#include <functional>
#include <memory>
#include <string_view>

#include "local_gateway/config.hpp"
#include "local_gateway/families.hpp"

namespace orrery_wire::http {
class CloudHttpClient;
}  // namespace orrery_wire::http

namespace local_gateway::broker {

class NativeSessionBroker;

inline constexpr std::string_view kBodyNotExact =
    "the native session broker cannot read this request body exactly ({})";
inline constexpr std::string_view kNullAudienceRead =
    "Cannot read properties of null (reading 'audience')";
inline constexpr std::string_view kMintNotBound =
    "device is not bound to a cloud account (config.json needs cloud + session) — bind the tray "
    "first";
inline constexpr std::string_view kAudienceRequired = "audience required (brc|wendle|kilnworks)";
inline constexpr std::string_view kDoesNotMintThrough =
    "the native session broker does not mint through {}";
inline constexpr std::string_view kMintUnreachable =
    "cloud is unreachable for product-session mint: {}";
inline constexpr std::string_view kAnswerNotExact =
    "the native session broker cannot represent the Cloud answer exactly ({})";
inline constexpr std::string_view kCloudRefusedMint = "cloud refused product-session mint ({})";
inline constexpr std::string_view kProductSessionPath = "/api/auth/product-session";
inline constexpr std::string_view kMintedVia = "mintedVia";
inline constexpr std::string_view kLocalSessionBroker = "local-session-broker";

// Wall-clock milliseconds since the Unix epoch.
using BrokerClock = std::function<std::uint64_t()>;

// The family. Immutable after construction; shared by every request task.
class SessionBrokerRoutes final : public FamilyRoutes {
public:
  // `identity` is the one the gateway loaded at start; `status_client` is the gateway's shared
  // Cloud client; mints use the broker's own client and time limit.
  SessionBrokerRoutes(config::BrokerIdentity identity,
                      BrokerClock clock,
                      std::shared_ptr<orrery_wire::http::CloudHttpClient> status_client,
                      std::shared_ptr<const NativeSessionBroker> broker);

  // FamilyRoutes
  [[nodiscard]] boost::asio::awaitable<http_server::Response> serve(FamilyRequest request) override;

private:
  [[nodiscard]] boost::asio::awaitable<http_server::Response> status() const;
  [[nodiscard]] boost::asio::awaitable<http_server::Response> mint(std::string body) const;

  config::BrokerIdentity identity_;
  BrokerClock clock_;
  std::shared_ptr<orrery_wire::http::CloudHttpClient> status_client_;
  std::shared_ptr<const NativeSessionBroker> broker_;
};

}  // namespace local_gateway::broker
