// The route table of the main listener: each line adds the routes of one subsystem from its own
// files. No path matches the patterns of two subsystems, so the order of the lines does not
// change which route answers (router_test checks this).

#include "orrery_client/http/router.hpp"
#include "orrery_client/http/routes_files.hpp"
#include "orrery_client/http/routes_runs.hpp"
#include "orrery_client/http/routes_service.hpp"

namespace orrery_client::http {

std::vector<Route> main_routes() {
  RouteTable table;
  register_service_routes(table);
  register_run_routes(table);
  register_file_routes(table);
  return std::move(table).routes();
}

}  // namespace orrery_client::http
