#pragma once
// The native session broker: the `x-broker-auth` credential it publishes in the discovery file
// and verifies in constant time, the HTTP client and time limit of its mints, and the status
// answer that tells local products whether this device holds a working Cloud session.

#include <array>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "base/js/value.hpp"
#include "local_gateway/config.hpp"
#include "local_gateway/families.hpp"

namespace base {
class Random;
}  // namespace base

namespace orrery_wire::http {
class CloudHttpClient;
}  // namespace orrery_wire::http

namespace local_gateway::broker {

inline constexpr std::string_view kStatusSchema = "orrery.session-broker.status.v1";
inline constexpr std::string_view kMintPath = "/api/local/session-broker/mint";
inline constexpr std::string_view kStatusPath = "/api/local/session-broker/status";
inline constexpr std::string_view kAuthMePath = "/api/auth/me";
inline constexpr std::string_view kNotBoundReason =
    "device is not bound to a cloud account (config.json needs cloud + session)";
inline constexpr std::string_view kSessionInvalidReason =
    "the device-held cloud session is no longer valid — re-bind this device to the account";
inline constexpr std::string_view kCloudAnsweredPrefix = "cloud answered ";
inline constexpr std::string_view kUnreachablePrefix = "cloud is unreachable: ";
inline constexpr std::string_view kDoesNotFetchPrefix = "the native session broker does not fetch ";
inline constexpr std::string_view kInvalidJsonPrefix = "invalid JSON from cloud: ";
inline constexpr std::string_view kMaskedEmail = "***";
// The products a session can be minted for, in the order the status answer lists them.
inline constexpr std::array<std::string_view, 3> kAudiences = {"brc", "wendle", "kilnworks"};
// Limit of the status answer's Cloud call.
inline constexpr std::chrono::seconds kStatusTimeout{10};
// Limit of one mint as the gateway constructs the broker.
inline constexpr std::chrono::seconds kMintTimeout{15};

// The broker behind `x-broker-auth`. Internally locked: the credential is guarded by a mutex
// held for one comparison or replacement, never across I/O; everything else is fixed at
// construction. Shared by every request task.
class NativeSessionBroker final : public NativeBroker {
public:
  // Builds the mint client (no proxy, at most 20 redirects; the process stops with "http
  // client" when it cannot be built). `random` makes the credentials and must outlive the broker.
  NativeSessionBroker(std::chrono::milliseconds mint_timeout, base::Random& random);
  NativeSessionBroker(const NativeSessionBroker&) = delete;
  NativeSessionBroker& operator=(const NativeSessionBroker&) = delete;

  // NativeBroker
  [[nodiscard]] bool verify(std::optional<std::string_view> header) const override;
  [[nodiscard]] std::expected<std::filesystem::path, std::string> publish(
      const std::filesystem::path& state_dir,
      std::uint16_t port,
      const std::optional<std::string>& cloud,
      const std::string& now_iso) override;

  // The client the mints use.
  [[nodiscard]] const std::shared_ptr<orrery_wire::http::CloudHttpClient>& http_client() const {
    return http_client_;
  }
  [[nodiscard]] std::chrono::milliseconds mint_timeout() const { return mint_timeout_; }

private:
  std::shared_ptr<orrery_wire::http::CloudHttpClient> http_client_;
  std::chrono::milliseconds mint_timeout_;
  base::Random& random_;
  mutable std::mutex mutex_;
  std::optional<std::string> credential_;  // guarded by mutex_
};

// Whether the identity can reach its Cloud account: a session and a non-empty Cloud origin.
[[nodiscard]] bool is_bound(const config::BrokerIdentity& identity);

// The status document (keys in byte order at every level) for `identity`, checked at
// `checked_at` (ISO-8601 UTC) by GET "<cloud>/api/auth/me" on `client`. Never fails: every
// failure is told inside the document. Nothing is sent when the device is unbound or the
// preflight refuses the URL.
[[nodiscard]] boost::asio::awaitable<nlohmann::json> session_broker_status(
    std::string checked_at,
    config::BrokerIdentity identity,
    std::shared_ptr<orrery_wire::http::CloudHttpClient> client);

// An e-mail address masked for the status answer: up to two leading UTF-16 units of the local
// part kept, the rest starred (at least one star), the domain unchanged; "***" without an at
// sign or with nothing before it; null for a JS-falsy or blank input. Pure.
[[nodiscard]] nlohmann::json mask_email_for_broker(const base::js::JsValue& value);

// A present, non-empty text as a JSON string; otherwise null. Pure.
[[nodiscard]] nlohmann::json or_null(const std::optional<std::string>& text);

}  // namespace local_gateway::broker
