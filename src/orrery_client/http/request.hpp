#pragma once
// One request of the local service as its handlers see it, independent of the HTTP library.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orrery_client::http {

// A received request. Header names are lower case; values are the bytes as received.
struct Request {
  std::string method;  // "GET", "POST", ...
  std::string path;    // the target without the query
  std::string query;   // the text after "?", without it
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first value of a header (name in lower case), if present.
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (key == name) {
        return std::string_view(value);
      }
    }
    return std::nullopt;
  }
};

}  // namespace orrery_client::http
