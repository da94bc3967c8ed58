#include "orrery_client/http/server.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "orrery_client/http/readers.hpp"

namespace orrery_client::http {

namespace asio = boost::asio;

namespace {

inline constexpr std::string_view kContentTypeHeader = "Content-Type";

http_server::Response to_response(Answer&& answer) {
  http_server::Response response;
  response.status = answer.status;
  if (!answer.content_type.empty()) {
    response.headers.emplace_back(kContentTypeHeader, std::move(answer.content_type));
  }
  response.body = std::move(answer.body);
  return response;
}

asio::awaitable<http_server::Response> answer_request(std::shared_ptr<const Router> router,
                                                      std::shared_ptr<const AppState> state,
                                                      http_server::Request request) {
  co_return to_response(co_await router->dispatch(*state, request));
}

}  // namespace

http_server::Settings service_settings() {
  http_server::Settings settings;
  settings.body_limit = kBodyLimit;
  settings.body_too_large =
      to_response(text_answer(413, fmt::format("{}: {}", kBodyTooLargeText, kLengthLimitText)));
  return settings;
}

http_server::Handler service_handler(std::shared_ptr<const Router> router,
                                     std::shared_ptr<const AppState> state) {
  return [router = std::move(router), state = std::move(state)](http_server::Request request) {
    return answer_request(router, state, std::move(request));
  };
}

}  // namespace orrery_client::http
