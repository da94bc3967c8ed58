#pragma once
// The loopback front door: one asynchronous answer per request, through a fixed order of checks
// (Host, target, client protocol, credentials in the query), the public answers (live Task
// files, CORS preflight, health, browse identity), the caller's credential, and then either the
// upstream gateway or the native answer with the panel handshake and the local route surface.

#include <cstddef>
#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "http_server/request.hpp"
#include "http_server/response.hpp"

namespace local_gateway {
class Gateway;
}  // namespace local_gateway

namespace local_gateway::front_door {

// Largest live Task files PUT body the front door passes on (8 MiB).
inline constexpr std::size_t kTaskLiveBodyLimit = 8 * 1024 * 1024;

inline constexpr std::string_view kBadHost = "bad host";
inline constexpr std::string_view kBadRequestTarget = "bad request target";
inline constexpr std::string_view kQueryCredentialsRefused =
    "credentials are not accepted in query parameters";
inline constexpr std::string_view kQueryCredentialsAllowed =
    "the single-use /panel?ticket= handshake only";
inline constexpr std::string_view kTicketOutsidePanel = "panel tickets are only accepted on /panel";
inline constexpr std::string_view kBodyTooLarge = "request body too large or unreadable";
inline constexpr std::string_view kUntrustedOrigin = "untrusted origin";
inline constexpr std::string_view kGetRequired = "GET required";
inline constexpr std::string_view kTicketInvalid = "panel ticket invalid or expired";
inline constexpr std::string_view kSameOriginRequired = "same-origin panel request required";
inline constexpr std::string_view kHealthMode = "satellite-mirror";
inline constexpr std::string_view kHealthService = "orrery-control-plane";
inline constexpr std::string_view kHealthTopology = "satellite";

// Answers one request. Never throws for bad input: every refusal is an answer. A refusal runs
// no route, forwards nothing and leaves the local-write epoch alone. Runs on the connection's
// strand; suspends only in the live Task files service, forwarding, the panel session renewal
// and the local route surface.
[[nodiscard]] boost::asio::awaitable<http_server::Response> handle(
    std::shared_ptr<const Gateway> gateway,
    http_server::Request request);

}  // namespace local_gateway::front_door
