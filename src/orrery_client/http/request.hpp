#pragma once
// One request of the local service as its handlers see it: the HTTP server's request (method,
// raw target, path, query, lower-case headers in arrival order, body).

#include "http_server/request.hpp"

namespace orrery_client::http {

using Request = ::http_server::Request;

}  // namespace orrery_client::http
