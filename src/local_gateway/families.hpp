#pragma once
// The narrow ports through which the front door reaches route families built elsewhere: the
// live Task files service, the panel store with its ticket handshake, the native session broker,
// the first-run family, the capability-verification loop and the "/api/local/..." route
// families of the local route surface. A family the gateway was not given answers the unported
// answer.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "http_server/request.hpp"
#include "http_server/response.hpp"
#include "base/js/value.hpp"
#include "local_gateway/first_run/routes.hpp"
#include "local_gateway/local_surface.hpp"

namespace local_gateway {

// The two routes of the live Task files.
enum class TaskLiveKind { Files, File };

// One live Task files route match.
struct TaskLiveRoute {
  std::string task_id;
  TaskLiveKind kind = TaskLiveKind::Files;
};

// "/api/local/tasks/" + non-empty id without "/" + "/live/files" or "/live/file"; else nothing.
[[nodiscard]] std::optional<TaskLiveRoute> live_route(std::string_view path);

// What the front door hands the live Task files service for one request.
struct TaskLiveRequest {
  TaskLiveRoute route;
  std::string method;
  std::optional<std::string> path, since, after, workspace;  // first query value of each
  bool runs = false;                                          // query "runs" is exactly "1"
  std::optional<std::string> origin, authorization;
  std::optional<std::string> body;  // PUT only
  std::string device_token;
  std::optional<std::filesystem::path> state_dir;
};

// The live Task files service; it authorises the viewer itself. Shared by every request task:
// implementations are internally synchronised.
class TaskLive {
public:
  virtual ~TaskLive() = default;
  // The whole answer, returned by the front door unchanged.
  [[nodiscard]] virtual boost::asio::awaitable<http_server::Response> serve(
      TaskLiveRequest request) = 0;
};

// The tray panel page and its digest.
struct PanelAsset {
  std::string text;
  std::string digest;
};

// Why the panel store did not authorise a cookie-bearing request.
enum class PanelDenial { NotPanelRoute, NoSession, CrossSite, OriginMismatch };

// The panel store and its handshake pages. Implementations lock their own store for one
// operation at a time and never across an await.
class PanelGate {
public:
  virtual ~PanelGate() = default;
  // The panel session id authorising `request` for `method` and `path` at `now_ms`, or why not.
  [[nodiscard]] virtual std::expected<std::string, PanelDenial> authorize(
      const http_server::Request& request,
      std::string_view method,
      std::string_view path,
      std::int64_t now_ms) = 0;
  // Spends `ticket` and, when it was valid for `host` at `now_ms`, opens a session: the
  // `set-cookie` value for it. The ticket is spent whatever the outcome.
  [[nodiscard]] virtual std::optional<std::string> redeem_ticket(std::string_view ticket,
                                                                 std::string_view host,
                                                                 std::int64_t now_ms) = 0;
  // The page text shown when local authorisation is missing, carrying `message`.
  [[nodiscard]] virtual std::string auth_required_html(std::string_view message) = 0;
  // The tray panel page with its digest, or the reason it cannot be read.
  [[nodiscard]] virtual std::expected<PanelAsset, std::string> panel_asset() = 0;
  // The answer of "/api/local/panel-ticket" for a credentialed caller: mints a ticket bound to
  // `host` when `method` and `credential` allow it, else the refusal.
  [[nodiscard]] virtual http_server::Response mint_ticket(std::string_view method,
                                                          local_surface::Credential credential,
                                                          std::string_view host,
                                                          std::int64_t now_ms) = 0;
  // The answer of "/api/local/panel-session" for a caller without credential at `now_ms`.
  [[nodiscard]] virtual boost::asio::awaitable<http_server::Response> renew_panel_session(
      http_server::Request request,
      std::string host,
      std::int64_t now_ms) = 0;
};

// The native session broker: verifies `x-broker-auth` and publishes the discovery file.
class NativeBroker {
public:
  virtual ~NativeBroker() = default;
  // Whether the header value equals the current broker credential (constant time).
  [[nodiscard]] virtual bool verify(std::optional<std::string_view> header) const = 0;
  // Writes the discovery file and keeps its new credential: the file's path or the error text.
  [[nodiscard]] virtual std::expected<std::filesystem::path, std::string> publish(
      const std::filesystem::path& state_dir,
      std::uint16_t port,
      const std::optional<std::string>& cloud,
      const std::string& now_iso) = 0;
};

// The first-run configuration snapshot: the signed-in account and the device record.
struct FirstRunConfig {
  std::optional<std::string> cloud;       // the Cloud origin
  std::optional<std::string> session;     // the account session token
  std::optional<std::string> account_id;  // the device binding's account
  std::optional<std::string> device_id;
};

// The first-run family as far as the front door needs it: start-up, the AI provider admission
// and Enable. Shared by every request task: implementations are internally synchronised.
class NativeFirstRun {
public:
  virtual ~NativeFirstRun() = default;
  // Starts the ownership observer task; the gateway mode keeps the returned handle alive.
  [[nodiscard]] virtual std::shared_ptr<void> start_observer() = 0;
  // The configuration snapshot now. Reads files.
  [[nodiscard]] virtual FirstRunConfig cfg() = 0;
  // The outcome of the device-ownership verification for `purpose`: the running one when one is
  // in flight, else a new one; every waiter gets the same JS document (`usable`, `state`, ...).
  [[nodiscard]] virtual boost::asio::awaitable<base::js::JsValue> verify_authority(
      std::string purpose) = 0;
  // Enables the detected resources that `body` (a JSON object) names: the result document, or
  // the failure.
  [[nodiscard]] virtual boost::asio::awaitable<std::variant<base::js::JsValue, first_run::routes::Fail>>
  enable(base::js::JsValue body) = 0;
};

// The capability-verification key loop, as far as its status route needs it.
class CapabilityVerification {
public:
  virtual ~CapabilityVerification() = default;
  // The loop's status document, answered unchanged. Any thread; does not block.
  [[nodiscard]] virtual nlohmann::json route_body() const = 0;
};

// The "/api/local/..." route families the local route surface hands requests to.
enum class LocalFamily {
  Enable,            // "/api/local/enable-detected-resources"
  FirstRun,          // first-run and AI CLI routes
  AiProviders,       // "/api/local/ai-providers..." and "/api/local/ai-access"
  SessionBroker,     // "/api/local/session-broker/mint" and ".../status"
  Workspaces,        // browser hand-off, folder opening, workspace add and import
  LocalReads,        // tray presence, authority role, resources
  SharePreferences,  // share schedule, policy, purpose, resource mode, pending, metering
  Fleet,             // workers, share power and control, schedule tick, share status
  HandAccess,        // Dezi access requests, decisions and revocations
  Pairing,           // Vuzed-Avov pairing
};
inline constexpr std::size_t kLocalFamilyCount = 10;

// What a route family receives for one request.
struct FamilyRequest {
  std::string method;
  std::string path;  // exact bytes, no query
  std::string host;  // the Host value, empty when absent
  // Every query pair, form-urlencoded decoding, in order.
  std::vector<std::pair<std::string, std::string>> query;
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  std::string body;
  local_surface::Credential credential = local_surface::Credential::None;
  // The local-write epoch as it was read before the family runs.
  std::uint64_t read_epoch = 0;
  // The gateway's local-write epoch cell, for families that tell a later write from their read.
  std::shared_ptr<const std::atomic<std::uint64_t>> epoch;
  // The gateway clock's time when the request was handed over (epoch milliseconds).
  std::uint64_t now_ms = 0;
};

// One route family. Shared by every request task: implementations are internally synchronised.
class FamilyRoutes {
public:
  virtual ~FamilyRoutes() = default;
  // The whole answer, returned by the surface unchanged (it adds no header).
  [[nodiscard]] virtual boost::asio::awaitable<http_server::Response> serve(
      FamilyRequest request) = 0;
};

}  // namespace local_gateway
