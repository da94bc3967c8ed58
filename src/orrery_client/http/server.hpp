#pragma once
// The local service on the loopback HTTP server: the bounds it serves with and the handler that
// answers each request through the /v1 router.

#include <memory>

#include "http_server/server.hpp"
#include "orrery_client/http/router.hpp"
#include "orrery_client/http/state.hpp"

namespace orrery_client::http {

// The server bounds of the local service: the body limit of the request readers (an oversized
// body is answered 413 with the readers' text) and the server's defaults otherwise.
[[nodiscard]] http_server::Settings service_settings();

// Answers every request through `router` with `state`; both are shared by all connections and
// read only.
[[nodiscard]] http_server::Handler service_handler(std::shared_ptr<const Router> router,
                                                   std::shared_ptr<const AppState> state);

}  // namespace orrery_client::http
