// The local runs routes: the runs index of this service.

#include "orrery_client/http/routes_runs.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

namespace orrery_client::http {

namespace asio = boost::asio;
using nlohmann::json;

namespace {

asio::awaitable<Answer> local_runs_list(const AppState& state,
                                        const http_server::Request& /*request*/,
                                        std::string /*id*/) {
  // This service hosts no AI task service and no device collaboration: no task rows, and the
  // sync state reads as not configured.
  co_return ok(local_runs::runs_body(state.runs.list(), {}, json(nullptr)));
}

asio::awaitable<Answer> local_run_get(const AppState& state,
                                      const http_server::Request& /*request*/,
                                      std::string id) {
  if (auto record = state.runs.get(id)) {
    co_return ok(*record);
  }
  co_return error_status(404, kRunNotFoundCode, kRunNotFoundMessage);
}

}  // namespace

void register_run_routes(RouteTable& table) {
  table.add("GET", "/v1/runs", local_runs_list);
  table.add("GET", "/v1/runs/{id}", local_run_get);
}

}  // namespace orrery_client::http
