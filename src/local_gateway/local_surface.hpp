#pragma once
// The local route surface: the native answers of "/api/local/..." paths, chosen by exact path
// and method from a fixed table: the refusals that come before any family (the unported task
// tool and directory paths, the 401 of a caller without credential), the small inline routes
// (panel page, bundle facts, capability verification, panel-session), and the route families,
// each answering the unported answer while it is switched off. It never forwards.

#include <optional>
#include <string>
#include <string_view>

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
inline constexpr std::string_view kGetRequired = "GET required";
inline constexpr std::string_view kPostRequired = "POST required";
inline constexpr std::string_view kNotFound = "not found";
inline constexpr std::string_view kCapabilityLoopAbsent =
    "capability verification loop is not running in this gateway mode";

// The value of the first pair of the form-urlencoded `query` whose decoded name is `name`
// exactly; nothing without such a pair. Pure.
[[nodiscard]] std::optional<std::string> query_param(std::string_view query, std::string_view name);

// One request's native answer. `path` is the resolved path, `host` the Host value (empty when
// absent). Runs on the request's strand. A refusal calls no family. Families get the request's
// method, path, host, query pairs, headers, body and credential and answer unchanged.
[[nodiscard]] boost::asio::awaitable<http_server::Response> local_surface(
    std::string path,
    std::string host,
    const Gateway& gateway,
    http_server::Request request,
    Credential credential);

}  // namespace local_gateway::local_surface
