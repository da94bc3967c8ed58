#include "orrery_client/http/router.hpp"

#include "base/js/uri.hpp"
#include "orrery_client/http/guard.hpp"

namespace orrery_client::http {

namespace asio = boost::asio;

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) {
      return std::nullopt;
    }
    const int high = base::js::hex_digit_value(text[i + 1]);
    const int low = base::js::hex_digit_value(text[i + 2]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

bool match_route(std::string_view pattern, std::string_view path, std::string& id) {
  while (!pattern.empty() && !path.empty()) {
    const auto brace = pattern.find('{');
    if (brace == std::string_view::npos) {
      return pattern == path;
    }
    if (path.substr(0, brace) != pattern.substr(0, brace)) {
      return false;
    }
    pattern.remove_prefix(pattern.find('}') + 1);
    path.remove_prefix(brace);
    const auto slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    if (segment.empty()) {
      return false;
    }
    auto decoded = percent_decode(segment);
    if (!decoded) {
      return false;
    }
    id = std::move(*decoded);
    path.remove_prefix(segment.size());
  }
  return pattern == path;
}

asio::awaitable<Answer> Router::dispatch(const AppState& state,
                                         const http_server::Request& request) const {
  if (auto refusal = guard(request, state.token)) {
    co_return std::move(*refusal);
  }
  const std::string method = request.method == "HEAD" ? std::string("GET") : request.method;
  bool path_known = false;
  for (const auto& route : routes_) {
    std::string id;
    if (!match_route(route.pattern, request.path, id)) {
      continue;
    }
    path_known = true;
    if (route.method == method) {
      co_return co_await route.handler(state, request, std::move(id));
    }
  }
  co_return empty_answer(path_known ? 405 : 404);
}

}  // namespace orrery_client::http
