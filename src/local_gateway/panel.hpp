#pragma once
// The panel store behind the front door's panel port: single-use tickets minted by a holder of
// the device token, redeemed by the browser for a twelve-hour HTTP-only session cookie; the
// cookie reader and writer, the authorisation of cookie-bearing requests and the page shown
// when authorisation is missing. Nothing is written to disk.

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "local_gateway/families.hpp"

namespace base {
class Random;
}  // namespace base

namespace local_gateway::panel {

inline constexpr std::string_view kTicketPrefix = "pnl_";
inline constexpr std::string_view kSessionPrefix = "pses_";
inline constexpr std::int64_t kTicketLifetimeMs = 120'000;
inline constexpr std::int64_t kSessionLifetimeMs = 43'200'000;
inline constexpr std::string_view kCookieName = "or_panel";
inline constexpr std::string_view kCookieAttributes = "; HttpOnly; SameSite=Strict; Path=/; Max-Age=";
inline constexpr int kCookieMaxAgeSeconds = 43'200;
inline constexpr std::string_view kPanelTitle = "Orrery Sharing";
inline constexpr std::string_view kReopenHint =
    "Re-open Sharing from the tray after this device is signed in.";
inline constexpr std::string_view kBrokerCannotMint =
    "panel tickets require the device token or an existing panel session";
inline constexpr std::string_view kApplicationJsonRequired = "application/json required";
inline constexpr std::string_view kSessionRequestTooLarge = "panel session request is too large";
inline constexpr std::string_view kBodyMustBeJson = "request body must be JSON";
inline constexpr std::string_view kRandomUnavailable = "system random source unavailable";
// Largest script redemption body read.
inline constexpr std::size_t kSessionBodyLimit = 4096;

// A minted ticket or an opened session with its expiry (ms since the Unix epoch).
struct Grant {
  std::string id;
  std::int64_t expires_at = 0;
};

// 24 bytes of `random` as 48 lower-case hex digits, high nibble first; nothing when the
// generator fails.
[[nodiscard]] std::optional<std::string> random_hex(base::Random& random);

// The tickets and sessions of one gateway. Not synchronised: its owner holds a mutex around
// each call. Every call takes the current time; an entry is valid while its expiry is above it.
class PanelStore {
public:
  // `random` must outlive the store.
  explicit PanelStore(base::Random& random) : random_(random) {}

  // Sweeps expired tickets and mints one bound to `host` (unbound when absent or empty), valid
  // for two minutes. Nothing when the random source fails (nothing is stored then).
  [[nodiscard]] std::optional<Grant> issue_ticket(std::optional<std::string_view> host,
                                                  std::int64_t now_ms);
  // Spends `ticket` whatever the outcome; when it was live and bound to `host` (byte for byte)
  // or unbound, sweeps expired sessions and opens one for twelve hours. Nothing otherwise, or
  // when the random source fails.
  [[nodiscard]] std::optional<Grant> redeem_ticket(std::string_view ticket,
                                                   std::string_view host,
                                                   std::int64_t now_ms);
  // The session id of the `or_panel` cookie when `method` and `path` form a panel route and a
  // mutating request comes from the panel's own origin; else why not. An expired session found
  // here is removed.
  [[nodiscard]] std::expected<std::string, PanelDenial> authorize(
      const http_server::Request& request,
      std::string_view method,
      std::string_view path,
      std::int64_t now_ms);

  [[nodiscard]] std::size_t ticket_count() const { return tickets_.size(); }
  [[nodiscard]] std::size_t session_count() const { return sessions_.size(); }

private:
  struct Ticket {
    std::optional<std::string> host;
    std::int64_t expires_at = 0;
  };
  base::Random& random_;
  std::unordered_map<std::string, Ticket> tickets_;
  std::unordered_map<std::string, std::int64_t> sessions_;
};

// Whether "METHOD path" (method upper-cased) is one of the routes a panel session may use.
[[nodiscard]] bool is_panel_route(std::string_view method, std::string_view path);

// The trimmed value of the first cookie named exactly `name` in a `cookie` header value
// (possibly empty); nothing without one. Pieces without "=" are skipped.
[[nodiscard]] std::optional<std::string> parse_cookie(std::string_view header, std::string_view name);

// The `set-cookie` value that carries `session_id` for twelve hours.
[[nodiscard]] std::string panel_cookie_header(std::string_view session_id);

// The one-line page shown with status 401 when authorisation is missing; `message` is escaped.
[[nodiscard]] std::string tray_panel_auth_required_html(std::string_view message);

// Where the panel page comes from: the page with its digest, or the reason it cannot be read.
using PanelAssetSource = std::function<std::expected<PanelAsset, std::string>()>;

// The front door's panel port on a PanelStore. Internally locked: the mutex is held for one
// store call and never across an await; bodies are read before it is taken.
class NativePanel final : public PanelGate {
public:
  // `random` must outlive the panel.
  NativePanel(base::Random& random, PanelAssetSource asset);
  NativePanel(const NativePanel&) = delete;
  NativePanel& operator=(const NativePanel&) = delete;

  // Runs `f` on the store under the mutex; for the gateway's own bookkeeping and tests.
  template <class F>
  auto with_store(F&& f) {
    std::lock_guard lock(mutex_);
    return f(store_);
  }

  // PanelGate
  [[nodiscard]] std::expected<std::string, PanelDenial> authorize(
      const http_server::Request& request,
      std::string_view method,
      std::string_view path,
      std::int64_t now_ms) override;
  [[nodiscard]] std::optional<std::string> redeem_ticket(std::string_view ticket,
                                                         std::string_view host,
                                                         std::int64_t now_ms) override;
  [[nodiscard]] std::string auth_required_html(std::string_view message) override;
  [[nodiscard]] std::expected<PanelAsset, std::string> panel_asset() override;
  [[nodiscard]] http_server::Response mint_ticket(std::string_view method,
                                                  local_surface::Credential credential,
                                                  std::string_view host,
                                                  std::int64_t now_ms) override;
  [[nodiscard]] boost::asio::awaitable<http_server::Response> renew_panel_session(
      http_server::Request request,
      std::string host,
      std::int64_t now_ms) override;

private:
  std::mutex mutex_;
  PanelStore store_;  // guarded by mutex_
  PanelAssetSource asset_;
};

}  // namespace local_gateway::panel
