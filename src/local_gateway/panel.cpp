#include "local_gateway/panel.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/js/string.hpp"
#include "base/random.hpp"
#include "base/text.hpp"
#include "base/utf8_lossy.hpp"
#include "local_gateway/answers.hpp"
#include "local_gateway/front_door.hpp"
#include "local_gateway/request_target.hpp"
#include "region_gate/time.hpp"

namespace local_gateway::panel {
namespace {

using nlohmann::json;
using front_door::kSameOriginRequired;
using front_door::kTicketInvalid;
using request_target::node_header;

// JavaScript truthiness of a parsed JSON value (parsed JSON holds no NaN).
bool truthy(const json& value) {
  if (value.is_null()) {
    return false;
  }
  if (value.is_boolean()) {
    return value.get<bool>();
  }
  if (value.is_number()) {
    return value.get<double>() != 0.0;
  }
  if (value.is_string()) {
    return !value.get_ref<const std::string&>().empty();
  }
  return true;
}

// The routes a panel session may use, as "METHOD path".
constexpr std::array<std::string_view, 37> kPanelRoutes = {
    "GET /api/local/ai-access",
    "GET /panel",
    "POST /api/local/panel-ticket",
    "POST /api/local/browser-handoff",
    "GET /api/local/share-status",
    "GET /api/local/share-power",
    "PUT /api/local/share-power",
    "GET /api/local/tray-presence",
    "GET /api/local/tray-pending",
    "DELETE /api/local/tray-pending",
    "GET /api/local/vuzed-avov-pairing",
    "DELETE /api/local/vuzed-avov-pairing",
    "POST /api/local/vuzed-avov-pairing/confirm",
    "POST /api/local/vuzed-avov-pairing/reauth",
    "POST /api/local/vuzed-avov-pairing/reauth-code",
    "GET /api/local/hand-access",
    "POST /api/local/hand-access/decision",
    "POST /api/local/hand-access/revoke",
    "GET /api/local/share-policy",
    "PUT /api/local/share-policy",
    "POST /api/local/share-control",
    "GET /api/local/share-schedule",
    "PUT /api/local/share-schedule",
    "POST /api/local/share-purpose",
    "GET /api/local/share-resource-mode",
    "PUT /api/local/share-resource-mode",
    "POST /api/local/share-resource-mode",
    "POST /api/local/workspaces/add",
    "POST /api/local/workspaces/import",
    "GET /api/local/directories",
    "POST /api/local/enable-detected-resources",
    "GET /api/local/first-run-panel",
    "POST /api/local/first-run-drain",
    "POST /api/local/first-run-auto-connect",
    "POST /api/local/first-run-action",
    "POST /api/local/first-run-verify",
    "GET /api/local/tray-bundle",
};

// A session's mutating request must come from the panel's own origin: no foreign
// sec-fetch-site, and an origin (when sent) equal to "http://" + host.
std::optional<PanelDenial> same_origin_problem(const http_server::Request& request,
                                               std::string_view host) {
  const auto site = node_header(request, "sec-fetch-site");
  if (site && !site->empty() && base::ascii_lower(*site) != "same-origin") {
    return PanelDenial::CrossSite;
  }
  const auto origin = node_header(request, "origin");
  if (origin && !origin->empty() &&
      *origin != fmt::format("http://{}", host)) {
    return PanelDenial::OriginMismatch;
  }
  return std::nullopt;
}

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

http_server::Response refusal(unsigned status, std::string_view message) {
  return send(status, {{"error", message}, {kServedBy, kLocalGateway}});
}

// The ticket text of a script redemption body, or nothing when it has no usable one.
std::optional<std::string> body_ticket(const json& body) {
  if (!body.is_object()) {
    return std::nullopt;
  }
  const auto it = body.find("ticket");
  if (it == body.end() || !truthy(*it)) {
    return std::nullopt;
  }
  std::string text = base::js::js_string(*it);
  if (text.empty()) {
    return std::nullopt;
  }
  return text;
}

}  // namespace

std::optional<std::string> random_hex(base::Random& random) {
  std::string digits = base::random_hex(random, 24);
  if (digits.empty()) {
    return std::nullopt;
  }
  return digits;
}

std::optional<Grant> PanelStore::issue_ticket(std::optional<std::string_view> host,
                                              std::int64_t now_ms) {
  std::erase_if(tickets_, [now_ms](const auto& entry) { return entry.second.expires_at <= now_ms; });
  auto digits = random_hex(random_);
  if (!digits) {
    return std::nullopt;
  }
  Grant grant{std::string(kTicketPrefix) + *digits, now_ms + kTicketLifetimeMs};
  Ticket ticket;
  if (host && !host->empty()) {
    ticket.host = std::string(*host);
  }
  ticket.expires_at = grant.expires_at;
  tickets_.insert_or_assign(grant.id, std::move(ticket));
  return grant;
}

std::optional<Grant> PanelStore::redeem_ticket(std::string_view ticket,
                                               std::string_view host,
                                               std::int64_t now_ms) {
  const auto it = tickets_.find(std::string(ticket));
  if (it == tickets_.end()) {
    return std::nullopt;
  }
  const Ticket spent = std::move(it->second);
  tickets_.erase(it);
  if (spent.expires_at <= now_ms || (spent.host && *spent.host != host)) {
    return std::nullopt;
  }
  std::erase_if(sessions_, [now_ms](const auto& entry) { return entry.second <= now_ms; });
  auto digits = random_hex(random_);
  if (!digits) {
    return std::nullopt;
  }
  Grant grant{std::string(kSessionPrefix) + *digits, now_ms + kSessionLifetimeMs};
  sessions_.insert_or_assign(grant.id, grant.expires_at);
  return grant;
}

std::expected<std::string, PanelDenial> PanelStore::authorize(const http_server::Request& request,
                                                              std::string_view method,
                                                              std::string_view path,
                                                              std::int64_t now_ms) {
  if (!is_panel_route(method, path)) {
    return std::unexpected(PanelDenial::NotPanelRoute);
  }
  const auto header = node_header(request, "cookie");
  const auto id = header ? parse_cookie(*header, kCookieName) : std::nullopt;
  if (!id || id->empty()) {
    return std::unexpected(PanelDenial::NoSession);
  }
  const auto it = sessions_.find(*id);
  if (it == sessions_.end()) {
    return std::unexpected(PanelDenial::NoSession);
  }
  if (it->second <= now_ms) {
    sessions_.erase(it);
    return std::unexpected(PanelDenial::NoSession);
  }
  const std::string upper = base::ascii_upper(method);
  if (upper != "GET" && upper != "HEAD") {
    if (auto problem =
            same_origin_problem(request, node_header(request, "host").value_or(std::string()))) {
      return std::unexpected(*problem);
    }
  }
  return *id;
}

bool is_panel_route(std::string_view method, std::string_view path) {
  const std::string key = base::ascii_upper(method) + " " + std::string(path);
  for (const auto route : kPanelRoutes) {
    if (route == key) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> parse_cookie(std::string_view header, std::string_view name) {
  while (true) {
    const auto semicolon = header.find(';');
    const std::string_view piece = header.substr(0, semicolon);
    if (const auto eq = piece.find('='); eq != std::string_view::npos) {
      if (base::js::js_trim(piece.substr(0, eq)) == name) {
        return std::string(base::js::js_trim(piece.substr(eq + 1)));
      }
    }
    if (semicolon == std::string_view::npos) {
      return std::nullopt;
    }
    header.remove_prefix(semicolon + 1);
  }
}

std::string panel_cookie_header(std::string_view session_id) {
  return fmt::format("{}={}{}{}", kCookieName, session_id, kCookieAttributes, kCookieMaxAgeSeconds);
}

std::string tray_panel_auth_required_html(std::string_view message) {
  return fmt::format(
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
      "<title>{0}</title><style>html,body{{margin:0;min-height:100%;background:#0b0d18;"
      "color:#f3f5ff;font:13px/1.45 -apple-system,BlinkMacSystemFont,\"Segoe UI\",sans-serif}}"
      "main{{padding:24px 18px}}h1{{font-size:16px;margin:0 0 8px}}p{{margin:0;color:#a3a9cb}}"
      "</style></head><body><main data-panel-auth=\"required\"><h1>{0}</h1><p>{1}</p><p>{2}</p>"
      "</main></body></html>",
      kPanelTitle, escape_html(message), kReopenHint);
}

NativePanel::NativePanel(base::Random& random, PanelAssetSource asset)
    : store_(random), asset_(std::move(asset)) {}

std::expected<std::string, PanelDenial> NativePanel::authorize(const http_server::Request& request,
                                                               std::string_view method,
                                                               std::string_view path,
                                                               std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  return store_.authorize(request, method, path, now_ms);
}

std::optional<std::string> NativePanel::redeem_ticket(std::string_view ticket,
                                                      std::string_view host,
                                                      std::int64_t now_ms) {
  std::optional<Grant> session;
  {
    std::lock_guard lock(mutex_);
    session = store_.redeem_ticket(ticket, host, now_ms);
  }
  if (!session) {
    return std::nullopt;
  }
  return panel_cookie_header(session->id);
}

std::string NativePanel::auth_required_html(std::string_view message) {
  return tray_panel_auth_required_html(message);
}

std::expected<PanelAsset, std::string> NativePanel::panel_asset() {
  return asset_();
}

http_server::Response NativePanel::mint_ticket(std::string_view method,
                                               local_surface::Credential credential,
                                               std::string_view host,
                                               std::int64_t now_ms) {
  if (method != "POST") {
    return refusal(405, local_surface::kPostRequired);
  }
  if (credential == local_surface::Credential::BrokerCredential) {
    return refusal(403, kBrokerCannotMint);
  }
  std::optional<Grant> ticket;
  {
    std::lock_guard lock(mutex_);
    ticket = store_.issue_ticket(host, now_ms);
  }
  if (!ticket) {
    return refusal(500, kRandomUnavailable);
  }
  return send(200,
              {{"expiresAt", region_gate::time::iso_from_ms(ticket->expires_at)},
               {"ok", true},
               {"panelPath", "/panel?ticket=" + ticket->id},
               {kServedBy, kLocalGateway},
               {"ticket", ticket->id}},
              no_store());
}

boost::asio::awaitable<http_server::Response> NativePanel::renew_panel_session(
    http_server::Request request,
    std::string host,
    std::int64_t now_ms) {
  if (request.method != "POST") {
    co_return refusal(405, local_surface::kPostRequired);
  }
  if (same_origin_problem(request, host)) {
    co_return refusal(403, kSameOriginRequired);
  }
  const std::string content_type = node_header(request, "content-type").value_or(std::string());
  if (base::js::js_trim(std::string_view(content_type).substr(0, content_type.find(';'))) !=
      kApplicationJson) {
    co_return refusal(415, kApplicationJsonRequired);
  }
  // The server has read the body whole; only its size is left to check.
  if (request.body.size() > kSessionBodyLimit) {
    co_return refusal(413, kSessionRequestTooLarge);
  }
  std::string text = base::utf8_lossy::decode(request.body);
  const json body = json::parse(text.empty() ? std::string("{}") : text, nullptr, false);
  if (body.is_discarded()) {
    co_return refusal(400, kBodyMustBeJson);
  }
  std::optional<Grant> session;
  if (const auto ticket = body_ticket(body)) {
    std::lock_guard lock(mutex_);
    session = store_.redeem_ticket(*ticket, host, now_ms);
  }
  if (!session) {
    co_return refusal(401, kTicketInvalid);
  }
  co_return send(200,
                 {{"expiresAt", region_gate::time::iso_from_ms(session->expires_at)},
                  {"ok", true},
                  {kServedBy, kLocalGateway}},
                 {{"set-cookie", panel_cookie_header(session->id)}, {"cache-control", "no-store"}});
}

}  // namespace local_gateway::panel
