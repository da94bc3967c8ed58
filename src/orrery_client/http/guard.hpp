#pragma once
// The request guard of the local service: every /v1 request must name a loopback host, must not
// come from a web page, and must carry the bearer token of this start (only the health probe
// may come without it). Stateless; safe from any thread.

#include <optional>
#include <string_view>

#include "http_server/request.hpp"
#include "orrery_client/http/answer.hpp"

namespace orrery_client::http {

inline constexpr std::string_view kHealthPath = "/v1/health";
inline constexpr std::string_view kHostForbiddenCode = "host_forbidden";
inline constexpr std::string_view kHostForbiddenMessage =
    "the local management API only answers loopback Host names";
inline constexpr std::string_view kOriginForbiddenCode = "origin_forbidden";
inline constexpr std::string_view kOriginForbiddenMessage =
    "browser-originated requests are refused by the local management API";
inline constexpr std::string_view kUnauthorizedCode = "unauthorized";
inline constexpr std::string_view kUnauthorizedMessage =
    "missing or invalid local management bearer token";

// True when the Host header is absent, unreadable, localhost or a loopback IP address.
[[nodiscard]] bool loopback_host(const http_server::Request& request);
// True when an Origin header is present or Sec-Fetch-Site is anything but "none".
[[nodiscard]] bool browser_originated(const http_server::Request& request);
// True when Authorization is "Bearer <token>" (or "bearer "); compared in constant time over
// the token's length.
[[nodiscard]] bool bearer_matches(const http_server::Request& request, std::string_view token);
// The guard's refusal of a request, or nothing when the handler may run.
[[nodiscard]] std::optional<Answer> guard(const http_server::Request& request,
                                          std::string_view token);

}  // namespace orrery_client::http
