#pragma once
// The one blocking HTTP exchange the client side of the local service needs (plain HTTP to a
// loopback address), over the project's HTTP client.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace client_access::loopback_http {

// An answer: status and whole body.
struct Response {
  std::uint16_t status = 0;
  std::string body;
};

// Sends one request to `url` with an optional bearer token and optional JSON body; the time-out
// covers the whole exchange. A transport failure gives its text. Blocks.
[[nodiscard]] std::expected<Response, std::string> send(std::string_view method,
                                                        const std::string& url,
                                                        const std::optional<std::string>& token,
                                                        const std::string* json_body,
                                                        std::chrono::milliseconds timeout);

}  // namespace client_access::loopback_http
