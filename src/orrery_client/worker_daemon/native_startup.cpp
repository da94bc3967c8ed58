#include "orrery_client/worker_daemon/native_startup.hpp"

#include <nlohmann/json.hpp>

namespace orrery_client::worker_daemon::native_startup {

std::expected<nlohmann::json, std::string> activate(const orrery_cli::Env& /*env*/,
                                                    std::string_view /*connection_id*/,
                                                    const nlohmann::json& /*snapshot*/) {
  return std::unexpected(std::string(kActivationUnavailable));
}

}  // namespace orrery_client::worker_daemon::native_startup
