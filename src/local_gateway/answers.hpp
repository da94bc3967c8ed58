#pragma once
// The front door's answer writers shared with the route families: sorted-key JSON answers, the
// HTML page answer, the no-store header list and the unported answer.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "http_server/response.hpp"

namespace local_gateway {

// Header lines of an answer, in the order they are written.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The member that marks native JSON answers, and its value.
inline constexpr std::string_view kServedBy = "servedBy";
inline constexpr std::string_view kLocalGateway = "local-gateway";

inline constexpr std::string_view kContentType = "content-type";
inline constexpr std::string_view kApplicationJson = "application/json";
inline constexpr std::string_view kUnportedMessage =
    "this route is served by the JS gateway; no upstream is configured for the native front door";

// The two statuses of the HTML page answer.
enum class HtmlStatus : unsigned {
  AuthorizationRequired = 401,
  Page = 200,
};

// A JSON answer: the object written compactly with its members in ascending byte order of their
// keys (texts that are not UTF-8 have the bad bytes replaced), headers `content-type:
// application/json` then `extra` in order, nothing else.
[[nodiscard]] http_server::Response send(unsigned status,
                                         const nlohmann::json& object,
                                         HeaderList extra = {});

// The HTML page answer: the page text with the fixed no-store, content-security and framing
// headers, and `set-cookie` when `cookie` is not empty.
[[nodiscard]] http_server::Response html(HtmlStatus status,
                                         std::string page,
                                         std::string_view cookie = {});

// The single pair ("cache-control", "no-store").
[[nodiscard]] HeaderList no_store();

// The answer of a switched-off or unknown local route: JSON 502 with `error` and `servedBy`.
[[nodiscard]] http_server::Response unported();

}  // namespace local_gateway
