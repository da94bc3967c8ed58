#include "orrery_client/worker_daemon/lifecycle/authority_token.hpp"

#include <algorithm>
#include <cctype>

#include "base/js/string.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "orrery_client/worker_daemon/lifecycle/values.hpp"

namespace orrery_client::worker_daemon::lifecycle {

namespace {

bool short_decimal(std::string_view part) {
  return !part.empty() && part.size() <= 3 &&
         std::all_of(part.begin(), part.end(),
                     [](unsigned char c) { return std::isdigit(c) != 0; });
}

}  // namespace

bool loopback_host(std::string_view host) {
  if (host == "localhost" || host == "::1" || host == "[::1]") {
    return true;
  }
  if (!host.starts_with("127.")) {
    return false;
  }
  std::string_view rest = host.substr(4);
  for (int i = 0; i < 3; ++i) {
    const auto dot = rest.find('.');
    const std::string_view part = i < 2 ? rest.substr(0, dot) : rest;
    if (!short_decimal(part) || (i < 2 && dot == std::string_view::npos)) {
      return false;
    }
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view();
  }
  return true;
}

std::expected<base::js::JsValue, LifecycleError> daemon_worker_service_token_for_authority(
    const base::js::JsValue* cloud,
    const base::js::JsValue* session,
    const base::js::JsValue* token,
    const base::js::JsValue* env_token) {
  auto cloud_text = js_string(cloud);
  if (!cloud_text) {
    return std::unexpected(std::move(cloud_text.error()));
  }
  bool loopback = false;
  if (auto parsed = base::url::parse(*cloud_text)) {
    loopback = loopback_host(base::ascii_lower(parsed->host));
  }
  if (loopback) {
    const base::js::JsValue chosen = or_text(session);
    auto session_text = js_string(&chosen);
    if (!session_text) {
      return std::unexpected(std::move(session_text.error()));
    }
    if (!base::js::js_trim(*session_text).empty()) {
      return base::js::JsValue(nullptr);
    }
  }
  return or_null(token, env_token);
}

}  // namespace orrery_client::worker_daemon::lifecycle
