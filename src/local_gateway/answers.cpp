#include "local_gateway/answers.hpp"

#include <nlohmann/json.hpp>

namespace local_gateway {
namespace {

constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'none'; "
    "frame-ancestors 'none'; form-action 'self'";

}  // namespace

http_server::Response send(unsigned status, const nlohmann::json& object, HeaderList extra) {
  http_server::Response response;
  response.status = status;
  // nlohmann's default object keeps its keys in byte order, which is the order wanted here.
  response.body = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  response.headers.reserve(extra.size() + 1);
  response.headers.emplace_back(kContentType, kApplicationJson);
  for (auto& header : extra) {
    response.headers.push_back(std::move(header));
  }
  return response;
}

http_server::Response html(HtmlStatus status, std::string page, std::string_view cookie) {
  http_server::Response response;
  response.status = static_cast<unsigned>(status);
  response.headers = {
      {"content-type", "text/html; charset=utf-8"},
      {"cache-control", "no-store"},
      {"content-security-policy", std::string(kContentSecurityPolicy)},
      {"referrer-policy", "no-referrer"},
      {"x-content-type-options", "nosniff"},
      {"x-frame-options", "DENY"},
  };
  if (!cookie.empty()) {
    response.headers.emplace_back("set-cookie", cookie);
  }
  response.body = std::move(page);
  return response;
}

HeaderList no_store() {
  return {{"cache-control", "no-store"}};
}

http_server::Response unported() {
  return send(502, {{"error", kUnportedMessage}, {kServedBy, kLocalGateway}});
}

}  // namespace local_gateway
