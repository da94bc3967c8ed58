// The local runs routes and the route table of the main listener.

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "orrery_client/http/router.hpp"
#include "orrery_client/http/routes.hpp"

namespace orrery_client::http {

namespace asio = boost::asio;
using nlohmann::json;

asio::awaitable<Answer> local_runs_list(const AppState& state,
                                        const Request& /*request*/,
                                        std::string /*id*/) {
  // This service hosts no AI task service and no device collaboration: no task rows, and the
  // sync state reads as not configured.
  co_return ok(local_runs::runs_body(state.runs.list(), {}, json(nullptr)));
}

asio::awaitable<Answer> local_run_get(const AppState& state,
                                      const Request& /*request*/,
                                      std::string id) {
  if (auto record = state.runs.get(id)) {
    co_return ok(*record);
  }
  co_return error_status(404, kRunNotFoundCode, kRunNotFoundMessage);
}

std::vector<Route> main_routes() {
  return {
      {"GET", "/v1/health", health},
      {"GET", "/v1/status", status},
      {"GET", "/v1/config", config_get},
      {"PUT", "/v1/config", config_put},
      {"GET", "/v1/lsp/setup", lsp_setup_get},
      {"GET", "/v1/resources", resources_get},
      {"GET", "/v1/runs", local_runs_list},
      {"GET", "/v1/runs/{id}", local_run_get},
      {"POST", "/v1/pause", pause},
      {"POST", "/v1/resume", resume},
      {"POST", "/v1/fs/list", fs_list},
      {"POST", "/v1/fs/read", fs_read},
      {"POST", "/v1/fs/write", fs_write},
      {"GET", "/v1/commands", cmd_list},
      {"POST", "/v1/commands", cmd_start},
      {"GET", "/v1/commands/{id}", cmd_get},
      {"POST", "/v1/commands/{id}/wait", cmd_wait},
      {"POST", "/v1/commands/{id}/cancel", cmd_cancel},
      {"POST", "/v1/stop", stop},
  };
}

}  // namespace orrery_client::http
