#pragma once
// The local runs routes of the local service: the runs index this service keeps.

#include <string_view>

#include "orrery_client/http/router.hpp"

namespace orrery_client::http {

inline constexpr std::string_view kRunNotFoundCode = "not_found";
inline constexpr std::string_view kRunNotFoundMessage = "no local run with this id";

// Adds GET /v1/runs and /v1/runs/{id}.
void register_run_routes(RouteTable& table);

}  // namespace orrery_client::http
