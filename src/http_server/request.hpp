#pragma once
// One received HTTP request as handlers see it, independent of the HTTP library: the raw target
// beside its path and query, and every header line in arrival order (repeats kept).

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http_server {

// A received request. Plain data; header names are lower case, values are the bytes as received.
struct Request {
  std::string method;  // "GET", "POST", ... as received
  std::string target;  // the request target exactly as received, query included
  std::string path;    // the target up to the first "?"
  std::string query;   // the text after the first "?", without it
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order, repeats kept
  std::string body;
  unsigned version = 11;  // 10 for HTTP/1.0, 11 for HTTP/1.1

  // The first value of a header (name in lower case), if present.
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
  // Every value of a header (name in lower case) in arrival order; empty when absent.
  [[nodiscard]] std::vector<std::string_view> header_values(std::string_view name) const;
};

}  // namespace http_server
