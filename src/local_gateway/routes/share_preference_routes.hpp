#pragma once
// The route layer of the tray's share-preference routes (share purpose, policy, schedule,
// resource modes, pending asks, metering summary) and of the fleet and sharing-control routes.
// Preference answers carry the freshness block, so the tray can tell a value that another local
// write superseded while the answer was built.

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "local_gateway/families.hpp"
#include "local_gateway/fleet/fleet_service.hpp"
#include "local_gateway/tray/prefs.hpp"
#include "local_gateway/tray/zone.hpp"

namespace local_gateway::routes {

inline constexpr std::string_view kNotATrayPreferenceRoute = "not a tray preference route";
inline constexpr std::string_view kLocalTimeUnknown = "this machine's local time is not known here";
inline constexpr std::string_view kGetOrPutRequired = "GET or PUT required";
inline constexpr std::string_view kGetOrDeleteRequired = "GET or DELETE required";
inline constexpr std::string_view kGetOrPostRequired = "GET or POST required";

// The locations the sharing routes work in, from the gateway state.
struct SharePlaces {
  std::optional<std::filesystem::path> state_dir;
  std::optional<std::filesystem::path> worker_config;
  std::optional<std::filesystem::path> gateway_config;
};

// The share-preference family. Immutable; shared by every request task.
class SharePreferenceRoutes final : public FamilyRoutes {
public:
  SharePreferenceRoutes(std::shared_ptr<tray::prefs::SharePrefs> prefs,
                        std::shared_ptr<const tray::zone::LocalZone> zone,
                        SharePlaces places);

  // FamilyRoutes
  [[nodiscard]] boost::asio::awaitable<http_server::Response> serve(FamilyRequest request) override;

private:
  [[nodiscard]] http_server::Response answer(const FamilyRequest& request) const;

  std::shared_ptr<tray::prefs::SharePrefs> prefs_;
  std::shared_ptr<const tray::zone::LocalZone> zone_;
  SharePlaces places_;
};

// The fleet family: every request goes to the fleet service with the gateway's clock, zone,
// epoch and locations, and its answer is returned unchanged. Immutable; shared.
class FleetRoutes final : public FamilyRoutes {
public:
  FleetRoutes(std::shared_ptr<fleet::FleetService> fleet,
              std::function<std::uint64_t()> clock,
              std::shared_ptr<const tray::zone::LocalZone> zone,
              SharePlaces places);

  // FamilyRoutes
  [[nodiscard]] boost::asio::awaitable<http_server::Response> serve(FamilyRequest request) override;

private:
  std::shared_ptr<fleet::FleetService> fleet_;
  std::function<std::uint64_t()> clock_;
  std::shared_ptr<const tray::zone::LocalZone> zone_;
  SharePlaces places_;
};

}  // namespace local_gateway::routes
