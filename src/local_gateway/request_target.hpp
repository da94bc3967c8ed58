#pragma once
// The front door's reading of a request target: resolved against "http://127.0.0.1/" by the
// URL rules (dot segments removed, an absolute-form target keeping its own host), its path in
// serialised (percent-encoded) form, and its query read as form-urlencoded pairs; and a
// request's headers as the upstream service's runtime presents them.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http_server/request.hpp"

namespace local_gateway::request_target {

// Query pairs (name, value) in order; names may repeat.
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// A resolved target.
struct Target {
  std::string path;                  // serialised path, "/" at least for http(s) targets
  std::optional<std::string> query;  // serialised query without "?", when present
};

// `target` resolved against "http://127.0.0.1/"; nothing when it does not resolve. Pure.
[[nodiscard]] std::optional<Target> resolve(std::string_view target);

// The query read as application/x-www-form-urlencoded: "&"-separated, "+" as space, percent
// escapes decoded, then UTF-8 with bad bytes replaced. Pure.
[[nodiscard]] QueryPairs form_pairs(std::string_view query);

// The value of header `name` (lower case) as the upstream service's runtime presents it: absent
// when the request has none; repeats joined ("; " for cookie). Pure.
[[nodiscard]] std::optional<std::string> node_header(const http_server::Request& request,
                                                     std::string_view name);

}  // namespace local_gateway::request_target
