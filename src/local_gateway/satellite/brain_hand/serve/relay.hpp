#pragma once
// The lease relay client: the HTTP client through which the Dezi side of a lease talks to the
// Cloud's lease routes. One origin per request (the poller's), nothing sent to a path that would
// leave it, no proxy, no redirect followed, no retry; failures come back with a stable code.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "base/js/value.hpp"
#include "local_gateway/satellite/brain_hand/serve.hpp"
#include "orrery_wire/http.hpp"

namespace local_gateway::satellite::brain_hand::serve::relay {

inline constexpr std::string_view kLeaseRoutePrefix = "/api/vuzed-avov/leases/";
inline constexpr std::string_view kOriginLabel = "relay";
inline constexpr std::string_view kSchemaHeader = "x-orrery-hand-authorization-schema";
inline constexpr std::string_view kSchemaValue = "orrery.hand-authorization.v1";
inline constexpr std::string_view kNodeHeader = "x-orrery-worker-node-id";
inline constexpr std::string_view kDeviceHeader = "x-orrery-device-id";

// Failure codes and texts.
inline constexpr std::string_view kOriginInvalid = "relay_origin_invalid";
inline constexpr std::string_view kDeadlineExceeded = "relay_deadline_exceeded";
inline constexpr std::string_view kUnreachable = "relay_unreachable";
inline constexpr std::string_view kBadJson = "relay_bad_json";
inline constexpr std::string_view kHttpCodePrefix = "relay_http_";
inline constexpr std::string_view kEscaped =
    "VidudOdede relay path escaped the trusted Cloud origin";
inline constexpr std::string_view kDeadlineText = ": relay deadline expired";
inline constexpr std::string_view kDeadlineBodyText =
    ": relay deadline expired reading the response body";
inline constexpr std::string_view kFetchFailedText = ": fetch failed";
inline constexpr std::string_view kBodyTerminatedText =
    ": response body did not arrive: terminated";
inline constexpr std::string_view kNonJsonText = " answered non-JSON";
inline constexpr std::size_t kDetailUnits = 300;

// A failed relay request: the code, a message naming the method and path, and the HTTP status for
// answers that arrived (relay_bad_json and status failures).
struct RelayError {
  std::string code;
  std::string message;
  std::optional<std::uint16_t> status;
  [[nodiscard]] const std::string& code_text() const { return code; }
  [[nodiscard]] const std::string& display() const { return message; }
  friend bool operator==(const RelayError&, const RelayError&) = default;
};

using RelayResult = std::expected<base::js::JsValue, RelayError>;

// The relay of one serve loop. Shares its HTTP client across requests; no lock inside. The clock
// must outlive the relay.
class Relay {
public:
  explicit Relay(const base::Clock& clock);

  // One request to the poller's Cloud: `path` (absolute, with an optional query) resolved
  // against the normalised origin, `body` sent as JSON, `deadline_ms` an absolute time on the
  // relay's clock. Completes with the parsed answer or a RelayError. Dropping it abandons the
  // exchange.
  [[nodiscard]] boost::asio::awaitable<RelayResult> request(
      Poller poller,
      std::string method,
      std::string path,
      std::optional<base::js::JsValue> body,
      std::optional<double> deadline_ms) const;

private:
  const base::Clock& clock_;
  std::shared_ptr<orrery_wire::http::CloudHttpClient> client_;
};

// "/api/vuzed-avov/leases/" and encodeURIComponent of the lease id.
[[nodiscard]] std::string lease_path(std::string_view lease_id);
// encodeURIComponent of a value-model string; none when it holds a lone surrogate.
[[nodiscard]] std::optional<std::string> uri_component(std::string_view text);

}  // namespace local_gateway::satellite::brain_hand::serve::relay
