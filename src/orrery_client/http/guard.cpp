#include "orrery_client/http/guard.hpp"

#include <arpa/inet.h>

#include <cstddef>
#include <string>

#include "base/constant_time.hpp"
#include "base/text.hpp"

namespace orrery_client::http {
namespace {

// Visible ASCII, space or tab only: what an HTTP header value may hold as text.
bool readable_text(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 32 || c > 126)) {
      return false;
    }
  }
  return true;
}

bool loopback_ip(const std::string& host) {
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    return IN6_IS_ADDR_LOOPBACK(&v6);
  }
  return false;
}

}  // namespace

bool loopback_host(const http_server::Request& request) {
  const auto value = request.header("host");
  if (!value || !readable_text(*value)) {
    return true;
  }
  std::string_view text = base::trim_ascii(*value);
  std::string_view host;
  if (!text.empty() && text.front() == '[') {
    text.remove_prefix(1);
    host = text.substr(0, text.find(']'));
  } else {
    const auto colon = text.rfind(':');
    host = colon == std::string_view::npos ? text : text.substr(0, colon);
  }
  std::string lower(host);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return lower == "localhost" || loopback_ip(lower);
}

bool browser_originated(const http_server::Request& request) {
  if (request.header("origin")) {
    return true;
  }
  const auto site = request.header("sec-fetch-site");
  if (!site) {
    return false;
  }
  if (site->empty()) {
    return true;
  }
  if (!readable_text(*site)) {
    return false;
  }
  return *site != "none";
}

bool bearer_matches(const http_server::Request& request, std::string_view token) {
  const auto value = request.header("authorization");
  if (!value || value->empty() || !readable_text(*value) || value->size() < 7) {
    return false;
  }
  const std::string_view scheme = value->substr(0, 7);
  if (scheme != "Bearer " && scheme != "bearer ") {
    return false;
  }
  return base::constant_time_equal(base::trim_ascii(value->substr(7)), token);
}

std::optional<Answer> guard(const http_server::Request& request, std::string_view token) {
  if (!loopback_host(request)) {
    return error_status(403, kHostForbiddenCode, kHostForbiddenMessage);
  }
  if (browser_originated(request)) {
    return error_status(403, kOriginForbiddenCode, kOriginForbiddenMessage);
  }
  if (bearer_matches(request, token) || request.path == kHealthPath) {
    return std::nullopt;
  }
  return error_status(401, kUnauthorizedCode, kUnauthorizedMessage);
}

}  // namespace orrery_client::http
