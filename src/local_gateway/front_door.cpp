#include "local_gateway/front_door.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/constant_time.hpp"
#include "base/js/string.hpp"
#include "local_gateway/gateway.hpp"
#include "local_gateway/guards.hpp"
#include "local_gateway/answers.hpp"
#include "local_gateway/local_surface.hpp"
#include "local_gateway/proxy.hpp"
#include "local_gateway/request_target.hpp"
#include "local_gateway/tray/native_reads.hpp"

namespace local_gateway::front_door {
namespace {

namespace asio = boost::asio;
using local_surface::Credential;
using nlohmann::json;

using request_target::node_header;

// The first value of the first query pair named `name`.
std::optional<std::string> first_query_value(const request_target::QueryPairs& pairs,
                                             std::string_view name) {
  for (const auto& [key, value] : pairs) {
    if (key == name) {
      return value;
    }
  }
  return std::nullopt;
}

json port_value(const Gateway& gateway) {
  return gateway.port() == 0 ? json(nullptr) : json(gateway.port());
}

json protocol_refusal(std::string problem) {
  return {{"error", std::move(problem)},
          {"minClientProtocol", guards::kMinClientProtocol},
          {"protocolVersion", guards::kClientProtocol},
          {kServedBy, kLocalGateway}};
}

bool is_preflight_path(std::string_view path) {
  return guards::is_loopback_browse_public_path(path) || path == "/api/local/directories" ||
         guards::is_local_task_tool_path(path);
}

bool is_broker_path(std::string_view path) {
  return path == "/api/local/session-broker/status" || path == "/api/local/session-broker/mint" ||
         path == "/api/local/ai-access";
}

bool is_reading_method(std::string_view method) {
  return method == "OPTIONS" || method == "GET" || method == "HEAD";
}

// The device token check: same non-zero length and equal bytes, in constant time.
bool device_token_matches(const std::optional<std::string>& header, std::string_view configured) {
  return header && !configured.empty() && base::constant_time_equal(*header, configured);
}

asio::awaitable<http_server::Response> serve_task_live(const Gateway& gateway,
                                                       http_server::Request request,
                                                       TaskLiveRoute route,
                                                       const request_target::QueryPairs& pairs) {
  TaskLive* service = gateway.task_live();
  std::optional<std::string> body;
  if (request.method == "PUT") {
    if (request.body.size() > kTaskLiveBodyLimit) {
      co_return send(413, {{"error", kBodyTooLarge}, {kServedBy, kLocalGateway}});
    }
    body = std::move(request.body);
  }
  if (service == nullptr) {
    co_return unported();
  }
  TaskLiveRequest live;
  live.route = std::move(route);
  live.method = request.method;
  live.path = first_query_value(pairs, "path");
  live.since = first_query_value(pairs, "since");
  live.after = first_query_value(pairs, "after");
  live.workspace = first_query_value(pairs, "workspace");
  live.runs = first_query_value(pairs, "runs") == std::optional<std::string>("1");
  live.origin = node_header(request, "origin");
  live.authorization = node_header(request, "authorization");
  live.body = std::move(body);
  live.device_token = gateway.options().identity.session;
  live.state_dir = gateway.options().state_dir;
  co_return co_await service->serve(std::move(live));
}

// Step 13: the panel handshake and the local route surface, in local mode or for the reads kept
// local beside an upstream.
asio::awaitable<http_server::Response> native_answer(std::shared_ptr<const Gateway> gateway,
                                                     http_server::Request request,
                                                     std::string path,
                                                     std::optional<std::string> host_header,
                                                     const request_target::QueryPairs& pairs,
                                                     Credential credential) {
  std::string host = host_header.value_or(std::string());
  bool refused_cross_site = false;
  PanelGate* panel = gateway->panel();
  if (credential == Credential::None && panel != nullptr) {
    auto session = panel->authorize(request, request.method, path,
                                    static_cast<std::int64_t>(gateway->now_ms()));
    if (session) {
      credential = Credential::PanelSession;
    } else {
      refused_cross_site = session.error() == PanelDenial::CrossSite ||
                           session.error() == PanelDenial::OriginMismatch;
    }
  }
  if (credential == Credential::None) {
    if (path == "/api/local/panel-session") {
      if (panel == nullptr) {
        co_return unported();
      }
      co_return co_await panel->renew_panel_session(
          std::move(request), std::move(host), static_cast<std::int64_t>(gateway->now_ms()));
    }
    if (path == "/panel" && request.method == "GET") {
      if (panel == nullptr) {
        co_return unported();
      }
      const auto ticket = first_query_value(pairs, "ticket");
      if (!ticket || ticket->empty()) {
        co_return html(HtmlStatus::AuthorizationRequired,
                       panel->auth_required_html(local_surface::kLocalAuthorizationRequired));
      }
      const auto cookie = panel->redeem_ticket(*ticket, host,
                                               static_cast<std::int64_t>(gateway->now_ms()));
      if (!cookie) {
        co_return html(HtmlStatus::AuthorizationRequired, panel->auth_required_html(kTicketInvalid));
      }
      auto page = panel->panel_asset();
      if (!page) {
        co_return send(500, {{"error", page.error()}, {kServedBy, kLocalGateway}});
      }
      co_return html(HtmlStatus::Page, std::move(page->text), *cookie);
    }
    if (refused_cross_site) {
      co_return send(403, {{"error", kSameOriginRequired}});
    }
    co_return co_await local_surface::local_surface(std::move(path), std::move(host), *gateway,
                                                    std::move(request), Credential::None);
  }
  const bool mutating = !is_reading_method(request.method);
  auto& epoch = gateway->local_write_epoch();
  if (mutating) {
    epoch.fetch_add(1);
  }
  auto answer = co_await local_surface::local_surface(std::move(path), std::move(host), *gateway,
                                                      std::move(request), credential);
  if (mutating) {
    epoch.fetch_add(1);
  }
  co_return answer;
}

}  // namespace

asio::awaitable<http_server::Response> handle(std::shared_ptr<const Gateway> gateway,
                                              http_server::Request request) {
  // 1. HTTP/1.1 requires a Host header.
  if (request.version >= 11 && !request.header("host")) {
    co_return http_server::Response{400, {}, {}, {}};
  }
  // 2. Only loopback names reach this listener legitimately (DNS rebinding).
  const auto host = node_header(request, "host");
  if (!guards::ok_host(host)) {
    co_return send(403, {{"error", kBadHost}});
  }
  // 3. The target, resolved as a browser would.
  const auto target = request_target::resolve(request.target);
  if (!target) {
    co_return send(400, {{"error", kBadRequestTarget}});
  }
  const std::string& path = target->path;
  const auto pairs = request_target::form_pairs(target->query.value_or(std::string()));
  // 4. Client protocol.
  if (auto problem = guards::client_protocol_problem(node_header(request, "x-orrery-client-protocol"))) {
    co_return send(426, protocol_refusal(std::move(*problem)));
  }
  // 5. Credentials never travel in URLs.
  if (auto names = guards::query_credential_violations(pairs); !names.empty()) {
    co_return send(400, {{"allowed", kQueryCredentialsAllowed},
                         {"error", kQueryCredentialsRefused},
                         {"rejectedParameters", std::move(names)},
                         {kServedBy, kLocalGateway}});
  }
  // 6. The panel ticket is accepted on "/panel" only.
  if (path != "/panel" && first_query_value(pairs, "ticket")) {
    co_return send(400, {{"error", kTicketOutsidePanel},
                         {"rejectedParameters", json::array({"ticket"})},
                         {kServedBy, kLocalGateway}});
  }
  // 7. Live Task files: the service authorises the viewer itself.
  if (auto route = live_route(path)) {
    co_return co_await serve_task_live(*gateway, std::move(request), std::move(*route), pairs);
  }
  const auto origin = node_header(request, "origin");
  // 8. CORS preflight of the browse-public and task tool paths.
  if (request.method == "OPTIONS" && is_preflight_path(path)) {
    auto cors = guards::loopback_cors_headers(origin);
    if (!cors) {
      co_return send(403, {{"error", kUntrustedOrigin}, {kServedBy, kLocalGateway}});
    }
    co_return http_server::Response{204, std::move(*cors), {}, {}};
  }
  // 9. Health, whatever the method.
  if (path == "/healthz" || path == "/api/health") {
    co_return send(200,
                   {{"gatewayInstance", gateway->gateway_instance()},
                    {"minClientProtocol", guards::kMinClientProtocol},
                    {"mode", kHealthMode},
                    {"ok", true},
                    {"port", port_value(*gateway)},
                    {"protocolVersion", guards::kClientProtocol},
                    {"service", kHealthService},
                    {"topology", kHealthTopology},
                    {"version", gateway->bundle_version()}},
                   guards::loopback_cors_headers(origin).value_or(HeaderList{}));
  }
  // 10. Browse identity.
  if (path == "/api/local/browse-identity") {
    if (request.method != "GET") {
      co_return send(405, {{"error", kGetRequired}, {kServedBy, kLocalGateway}});
    }
    const auto& device_id = gateway->options().identity.device_id;
    co_return send(200,
                   {{"deviceId", device_id && !device_id->empty() ? json(*device_id) : json(nullptr)},
                    {"gatewayInstance", gateway->gateway_instance()},
                    {"ok", true},
                    {"port", port_value(*gateway)},
                    {kServedBy, kLocalGateway},
                    {"version", gateway->bundle_version()}},
                   guards::loopback_cors_headers(origin).value_or(HeaderList{}));
  }
  // 11. The caller's credential.
  Credential credential = Credential::None;
  if (device_token_matches(node_header(request, "x-device-token"),
                           gateway->options().identity.session)) {
    credential = Credential::DeviceToken;
  } else if (is_broker_path(path) && gateway->broker_auth_ok(node_header(request, "x-broker-auth"))) {
    credential = Credential::BrokerCredential;
  }
  // 12. Beside an upstream gateway only a few requests stay local.
  if (const auto& upstream = gateway->options().upstream) {
    bool native = false;
    if (credential != Credential::None) {
      if (path == "/api/local/tray-bundle") {
        native = config::live_tray_panel_path(gateway->options().home_dir,
                                               gateway->options().bundle_root)
                     .has_value();
      } else if (path == "/api/local/session-broker/status") {
        native = true;
      } else {
        native = credential == Credential::DeviceToken &&
                 tray::upstream_native_read(request.method, path);
      }
    }
    if (!native) {
      co_return co_await upstream->forward(std::move(request));
    }
  }
  // 13. The native answer.
  co_return co_await native_answer(gateway, std::move(request), path, host, pairs, credential);
}

}  // namespace local_gateway::front_door
