#include "client_access/loopback_http.hpp"

#include "http_client/client.hpp"

namespace client_access::loopback_http {

std::expected<Response, std::string> send(std::string_view method,
                                          const std::string& url,
                                          const std::optional<std::string>& token,
                                          const std::string* json_body,
                                          std::chrono::milliseconds timeout) {
  http_client::Request request;
  request.method = std::string(method);
  request.url = url;
  request.timeout = timeout;
  if (token) {
    request.headers.emplace_back("authorization", "Bearer " + *token);
  }
  if (json_body != nullptr) {
    request.headers.emplace_back("content-type", "application/json");
    request.body = *json_body;
  }
  auto answer = http_client::perform(request);
  if (!answer) {
    const http_client::HttpError& error = answer.error();
    return std::unexpected(error.detail.empty() ? error.message
                                                : error.message + ": " + error.detail);
  }
  return Response{static_cast<std::uint16_t>(answer->status), std::move(answer->body)};
}

}  // namespace client_access::loopback_http
