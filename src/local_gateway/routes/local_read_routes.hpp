#pragma once
// The route layer of the tray's read routes: "/api/local/tray-presence", "/api/local/authority-
// role" and "/api/local/resources", served from the local reads service with the tray's answer
// shapes. The surface has checked the caller's credential before a request gets here.

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "local_gateway/families.hpp"
#include "local_gateway/local_reads/native_local_reads.hpp"
#include "local_gateway/local_reads/resources_runner.hpp"

namespace local_gateway::routes {

inline constexpr std::string_view kNotALocalReadRoute = "not a local read route";
inline constexpr std::string_view kAuthorityLocationsMissing =
    "the gateway config or the local share state directory is not available";
inline constexpr std::string_view kGetOrPutPostRequired = "GET or PUT/POST required";
inline constexpr std::string_view kApplyHint =
    "Tray/shell should run orrery up --primary|--satellite and autostart enable after preference "
    "is saved.";
inline constexpr std::string_view kTrayPendingFile = "tray-pending.json";

// The locations the read routes work in, from the gateway state.
struct LocalReadPlaces {
  std::optional<std::filesystem::path> gateway_config;
  std::optional<std::filesystem::path> state_dir;
  std::optional<std::filesystem::path> bundle_root;  // for the running bundle's version
};

// The family. Immutable but for the resources runner (internally locked); shared by every
// request task.
class LocalReadRoutes final : public FamilyRoutes {
public:
  LocalReadRoutes(std::shared_ptr<local_reads::NativeLocalReads> reads, LocalReadPlaces places);

  // FamilyRoutes
  [[nodiscard]] boost::asio::awaitable<http_server::Response> serve(FamilyRequest request) override;

private:
  [[nodiscard]] http_server::Response authority_role(const FamilyRequest& request) const;
  [[nodiscard]] boost::asio::awaitable<http_server::Response> resources(FamilyRequest request);

  std::shared_ptr<local_reads::NativeLocalReads> reads_;
  LocalReadPlaces places_;
  local_reads::ResourcesRunner runner_;
};

}  // namespace local_gateway::routes
