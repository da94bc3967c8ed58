#include "local_gateway/local_surface.hpp"

#include <array>
#include <span>
#include <utility>

#include <nlohmann/json.hpp>

#include "local_gateway/families.hpp"
#include "local_gateway/gateway.hpp"
#include "local_gateway/guards.hpp"
#include "local_gateway/answers.hpp"
#include "local_gateway/request_target.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace local_gateway::local_surface {
namespace {

namespace asio = boost::asio;
using nlohmann::json;

constexpr std::string_view kPanel = "/panel";
constexpr std::string_view kTrayBundle = "/api/local/tray-bundle";
constexpr std::string_view kPanelTicket = "/api/local/panel-ticket";
constexpr std::string_view kCapabilityVerification = "/api/local/capability-verification";
constexpr std::string_view kEnableDetectedResources = "/api/local/enable-detected-resources";
constexpr std::string_view kAiAccess = "/api/local/ai-access";
constexpr std::string_view kBrokerMint = "/api/local/session-broker/mint";
constexpr std::string_view kBrokerStatus = "/api/local/session-broker/status";
constexpr std::string_view kPanelSession = "/api/local/panel-session";

constexpr std::array<std::string_view, 11> kFirstRunPaths = {
    "/api/local/first-run-panel",        "/api/local/first-run-drain",
    "/api/local/first-run-action",       "/api/local/first-run-verify",
    "/api/local/first-run-auto-connect", "/api/local/ai-cli/scan",
    "/api/local/ai-cli/cancel",          "/api/local/ai-cli/manual-path",
    "/api/local/ai-cli/acknowledge",     "/api/local/ai-cli/verify",
    "/api/local/ai-cli/verify-cancel"};
constexpr std::array<std::string_view, 4> kAiProviderPaths = {
    "/api/local/ai-providers", "/api/local/ai-providers/scan", "/api/local/ai-providers/test",
    "/api/local/ai-providers/add-key"};
constexpr std::array<std::string_view, 4> kWorkspacePaths = {
    "/api/local/browser-handoff", "/api/local/fs/open", "/api/local/workspaces/add",
    "/api/local/workspaces/import"};
constexpr std::array<std::string_view, 3> kLocalReadPaths = {
    "/api/local/tray-presence", "/api/local/authority-role", "/api/local/resources"};
constexpr std::array<std::string_view, 6> kSharePreferencePaths = {
    "/api/local/share-schedule",      "/api/local/share-policy", "/api/local/share-purpose",
    "/api/local/share-resource-mode", "/api/local/tray-pending", "/api/local/metering/summary"};
constexpr std::array<std::string_view, 5> kFleetPaths = {
    "/api/local/workers", "/api/local/share-power", "/api/local/share-control",
    "/api/local/share-schedule/tick", "/api/local/share-status"};
constexpr std::array<std::string_view, 3> kHandAccessPaths = {
    "/api/local/hand-access", "/api/local/hand-access/decision", "/api/local/hand-access/revoke"};
constexpr std::array<std::string_view, 4> kPairingPaths = {
    "/api/local/vuzed-avov-pairing", "/api/local/vuzed-avov-pairing/confirm",
    "/api/local/vuzed-avov-pairing/reauth", "/api/local/vuzed-avov-pairing/reauth-code"};

bool listed(std::span<const std::string_view> paths, std::string_view path) {
  for (const auto candidate : paths) {
    if (candidate == path) {
      return true;
    }
  }
  return false;
}

// Rows 8 to 19 whose paths are lists or single family paths, in table order. Rows 10 to 12 and
// 14 have their own method rules and are tested in place between these.
struct FamilyRow {
  std::span<const std::string_view> paths;
  LocalFamily family;
};

http_server::Response method_refusal(std::string_view message) {
  return send(405, {{"error", message}, {kServedBy, kLocalGateway}});
}

http_server::Response panel_asset_failure(const std::string& reason) {
  return send(500, {{"error", reason}, {kServedBy, kLocalGateway}});
}

asio::awaitable<http_server::Response> to_family(const Gateway& gateway,
                                                 LocalFamily family,
                                                 std::string path,
                                                 std::string host,
                                                 http_server::Request request,
                                                 Credential credential) {
  FamilyRoutes* routes = gateway.family(family);
  if (routes == nullptr) {
    co_return unported();
  }
  FamilyRequest call;
  call.method = std::move(request.method);
  call.path = std::move(path);
  call.host = std::move(host);
  call.query = request_target::form_pairs(request.query);
  call.headers = std::move(request.headers);
  call.body = std::move(request.body);
  call.credential = credential;
  call.read_epoch = gateway.local_write_epoch().load(std::memory_order_acquire);
  call.epoch = gateway.local_write_epoch_cell();
  call.now_ms = gateway.now_ms();
  co_return co_await routes->serve(std::move(call));
}

// Rows 3 to 6, told apart by length first; nothing when the path is none of them.
std::optional<http_server::Response> inline_row(const Gateway& gateway,
                                                std::string_view path,
                                                const http_server::Request& request,
                                                std::string_view host,
                                                Credential credential) {
  switch (path.size()) {
    case kPanel.size():
    case kTrayBundle.size():
    case kPanelTicket.size():
    case kCapabilityVerification.size():
      break;
    default:
      return std::nullopt;
  }
  if (path == kPanel || path == kTrayBundle) {
    if (request.method != "GET") {
      return method_refusal(kGetRequired);
    }
    PanelGate* panel = gateway.panel();
    if (panel == nullptr) {
      return unported();
    }
    auto asset = panel->panel_asset();
    if (!asset) {
      return panel_asset_failure(asset.error());
    }
    if (path == kPanel) {
      return html(HtmlStatus::Page, std::move(asset->text));
    }
    return send(200, {{"keepOnline", true},
                      {"ok", true},
                      {"panelDigest", asset->digest},
                      {kServedBy, kLocalGateway},
                      {"version", gateway.bundle_version()}});
  }
  if (path == kPanelTicket) {
    PanelGate* panel = gateway.panel();
    if (panel == nullptr) {
      return unported();
    }
    return panel->mint_ticket(request.method, credential, host,
                              static_cast<std::int64_t>(gateway.now_ms()));
  }
  if (path == kCapabilityVerification) {
    if (const auto* loop = gateway.capability_verification()) {
      return send(200, loop->route_body());
    }
    return send(200, {{"available", false},
                      {"ok", true},
                      {"reason", kCapabilityLoopAbsent},
                      {kServedBy, kLocalGateway}});
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> query_param(std::string_view query, std::string_view name) {
  for (auto& [key, value] : request_target::form_pairs(query)) {
    if (key == name) {
      return std::move(value);
    }
  }
  return std::nullopt;
}

boost::asio::awaitable<http_server::Response> local_surface(std::string path,
                                                            std::string host,
                                                            const Gateway& gateway,
                                                            http_server::Request request,
                                                            Credential credential) {
  // Row 1: these stay with the upstream gateway whatever the caller presents.
  if (path == "/api/local/directories" || guards::is_local_task_tool_path(path)) {
    co_return unported();
  }
  // Row 2.
  if (credential == Credential::None) {
    co_return send(401, {{"error", kLocalAuthorizationRequired}});
  }
  // Rows 3 to 6.
  if (auto answer = inline_row(gateway, path, request, host, credential)) {
    co_return std::move(*answer);
  }
  // Row 7.
  if (path == kEnableDetectedResources) {
    co_return co_await to_family(gateway, LocalFamily::Enable, std::move(path), std::move(host),
                                 std::move(request), credential);
  }
  // Rows 8 and 9.
  if (listed(kFirstRunPaths, path)) {
    co_return co_await to_family(gateway, LocalFamily::FirstRun, std::move(path), std::move(host),
                                 std::move(request), credential);
  }
  if (listed(kAiProviderPaths, path)) {
    co_return co_await to_family(gateway, LocalFamily::AiProviders, std::move(path),
                                 std::move(host), std::move(request), credential);
  }
  // Rows 10 to 12: method first, except the mint of a gateway without session broker.
  if (path == kAiAccess || path == kBrokerStatus) {
    if (request.method != "GET") {
      co_return method_refusal(kGetRequired);
    }
    const auto family = path == kAiAccess ? LocalFamily::AiProviders : LocalFamily::SessionBroker;
    co_return co_await to_family(gateway, family, std::move(path), std::move(host),
                                 std::move(request), credential);
  }
  if (path == kBrokerMint) {
    if (gateway.broker() == nullptr) {
      co_return unported();
    }
    if (request.method != "POST") {
      co_return method_refusal(kPostRequired);
    }
    co_return co_await to_family(gateway, LocalFamily::SessionBroker, std::move(path),
                                 std::move(host), std::move(request), credential);
  }
  // Row 13.
  if (listed(kWorkspacePaths, path)) {
    co_return co_await to_family(gateway, LocalFamily::Workspaces, std::move(path), std::move(host),
                                 std::move(request), credential);
  }
  // Row 14: the renewal is answered before the surface; a credentialed caller gets 404.
  if (path == kPanelSession) {
    co_return send(404, {{"error", kNotFound}});
  }
  // Rows 15 to 19.
  const std::array<FamilyRow, 5> rows = {{
      {kLocalReadPaths, LocalFamily::LocalReads},
      {kSharePreferencePaths, LocalFamily::SharePreferences},
      {kFleetPaths, LocalFamily::Fleet},
      {kHandAccessPaths, LocalFamily::HandAccess},
      {kPairingPaths, LocalFamily::Pairing},
  }};
  for (const auto& row : rows) {
    if (listed(row.paths, path)) {
      co_return co_await to_family(gateway, row.family, std::move(path), std::move(host),
                                   std::move(request), credential);
    }
  }
  // Row 20.
  co_return unported();
}

}  // namespace local_gateway::local_surface
