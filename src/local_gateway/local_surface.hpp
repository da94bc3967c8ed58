#pragma once
// The local route surface: the native answers of "/api/local/..." paths, chosen by exact path
// and method. So far it holds the refusals that come before any family: the unported task
// tool and directory paths, the 401 of a caller without credential, and the unported answer of
// every path no family serves yet.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "http_server/request.hpp"
#include "http_server/response.hpp"

namespace local_gateway {
class Gateway;
}  // namespace local_gateway

namespace local_gateway::local_surface {

// The caller's credential as the front door settled it.
enum class Credential { DeviceToken, BrokerCredential, PanelSession, None };

inline constexpr std::string_view kLocalAuthorizationRequired = "local authorization required";

// One request's native answer. `path` is the resolved path, `host` the Host value (empty when
// absent). Runs on the request's strand.
[[nodiscard]] boost::asio::awaitable<http_server::Response> local_surface(
    std::string path,
    std::string host,
    const Gateway& gateway,
    http_server::Request request,
    Credential credential);

}  // namespace local_gateway::local_surface
