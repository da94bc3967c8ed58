#pragma once
// The fleet and sharing-control routes ("/api/local/workers", "/api/local/share-power",
// "/api/local/share-control", "/api/local/share-schedule/tick", "/api/local/share-status") as
// the front door hands them over. The sharing service builds them; this is their port.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "http_server/response.hpp"
#include "local_gateway/tray/zone.hpp"

namespace local_gateway::fleet {

// One fleet request with what the gateway state lends it.
struct FleetCall {
  std::string path;
  std::string method;
  std::string body;
  std::function<std::uint64_t()> clock;  // the gateway clock, epoch milliseconds
  std::shared_ptr<const tray::zone::LocalZone> zone;
  std::shared_ptr<const std::atomic<std::uint64_t>> epoch;  // the local-write epoch cell
  std::optional<std::filesystem::path> state_dir;
  std::optional<std::filesystem::path> worker_config;
  std::optional<std::filesystem::path> gateway_config;
};

// The sharing service's fleet routes; it holds its own options, keep-awake handle and share
// status. Shared by every request task: implementations are internally synchronised.
class FleetService {
public:
  virtual ~FleetService() = default;
  // The whole answer, returned to the caller unchanged.
  [[nodiscard]] virtual boost::asio::awaitable<http_server::Response> serve(FleetCall call) = 0;
};

}  // namespace local_gateway::fleet
