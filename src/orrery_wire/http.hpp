#pragma once
// The Cloud HTTP transport: every JSON call of the device to the Orrery Cloud's "/api/..."
// routes, with the bearer credential and identifying headers, a caller-owned time budget, the
// joining of URLs, the reading of answers and the mapping of every failure to a WireError from
// which the credential has been scrubbed. Also the readers of the Cloud's answer records.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "base/clock.hpp"
#include "http_client/client.hpp"
#include "orrery_protocol/hand/record_reader.hpp"
#include "orrery_protocol/wire/error.hpp"

namespace orrery_wire::http {

// Header names and values sent on every Cloud call.
namespace headers {
inline constexpr std::string_view kAuthorization = "authorization";
inline constexpr std::string_view kWorkerNodeId = "x-orrery-worker-node-id";
inline constexpr std::string_view kHandAuthorizationSchema = "x-orrery-hand-authorization-schema";
inline constexpr std::string_view kContentType = "content-type";
inline constexpr std::string_view kJsonContentType = "application/json";
inline constexpr std::string_view kBearerPrefix = "Bearer ";
}  // namespace headers

// Routes of the typed operations.
namespace routes {
inline constexpr std::string_view kControlSessions = "/api/control-sessions/";
inline constexpr std::string_view kExchanges = "/exchanges";
inline constexpr std::string_view kProgress = "/progress";
inline constexpr std::string_view kLeases = "/api/vuzed-avov/leases/";
inline constexpr std::string_view kResults = "/results";
inline constexpr std::string_view kWorkerAdmission = "/api/vuzed-avov/worker-admission";
inline constexpr std::string_view kDevices = "/api/devices/";
inline constexpr std::string_view kProjectionRunsClaim = "/projection-runs/claim";
inline constexpr std::string_view kProjectionRuns = "/projection-runs/";
inline constexpr std::string_view kReport = "/report";
}  // namespace routes

inline constexpr std::string_view kBudgetExpiredMessage =
    "request budget expired before the Orrery call finished";
inline constexpr std::string_view kRequestFailedMessage = "orrery request failed";
inline constexpr std::string_view kReceiptResponsePrefix = "receipt response: ";
inline constexpr std::string_view kLeaseResponsePrefix = "lease response: ";
inline constexpr std::string_view kMixedAuthorizationMessage =
    "Cloud mixed formal and legacy authorization";
// Key of the object that holds a body that is not JSON.
inline constexpr std::string_view kRawKey = "raw";
// Deepest nesting of arrays and objects read from an answer; a deeper body is held as text, since
// every recursive reader of the value (copies, signatures, comparisons) would exhaust its stack.
inline constexpr std::size_t kMaxAnswerNesting = 512;
// A call never starts with less budget than this.
inline constexpr std::chrono::milliseconds kMinimumCallBudget{20};
// Whole-request time-out of the shared client; each call replaces it with its budget.
inline constexpr std::chrono::milliseconds kClientTimeout{25000};

// One deadline on the monotonic clock, spent by every call of one logical step. A plain value;
// the clock must outlive it.
class RequestBudget {
public:
  // The deadline is `clock`'s monotonic now plus `duration`, saturating at the clock's range.
  [[nodiscard]] static RequestBudget from_duration(std::chrono::nanoseconds duration,
                                                   const base::Clock& clock);
  // True once the clock has reached the deadline.
  [[nodiscard]] bool expired() const;
  // Time until the deadline; zero once it has passed.
  [[nodiscard]] std::chrono::nanoseconds remaining() const;

private:
  RequestBudget(std::chrono::steady_clock::time_point deadline, const base::Clock& clock)
      : deadline_(deadline), clock_(&clock) {}
  std::chrono::steady_clock::time_point deadline_;
  const base::Clock* clock_;
};

// The Cloud binding one call uses; the caller owns it, the transport only reads it.
struct CloudTarget {
  std::string base_url;    // with or without a trailing "/"
  std::string credential;  // bearer credential; never appears in an error
};

// The asynchronous HTTP client the transport shares between its copies.
class CloudHttpClient {
public:
  virtual ~CloudHttpClient() = default;
  // Performs one request without blocking the caller's executor; completes on it. Any status
  // is a Response. Thread-safe; the client must outlive the call.
  virtual boost::asio::awaitable<std::expected<http_client::Response, http_client::HttpError>>
  perform(http_client::Request request) = 0;
};

// The production client: blocking libcurl calls run on a private thread pool, so waiting for
// the Cloud never holds an executor thread; connections are pooled between calls; time spent
// queued is taken from the request's limit.
[[nodiscard]] std::shared_ptr<CloudHttpClient> make_curl_cloud_http_client();

// Answer records (unknown keys ignored; also accepted as arrays of their members in order).
struct DepositAck {
  std::string lease_id;
  std::string call_id;
  std::string status;
};
struct PublicLease {
  std::string id;
  std::optional<std::string> tenant_id;
  std::optional<std::string> account_id;
  std::optional<std::string> task_id;
  std::string hand_device_id;
  std::vector<std::string> capabilities;
  std::shared_ptr<const nlohmann::json> authorization;  // formal wire authorization, or null
  std::string workspace_root;
  std::int64_t epoch = 0;
  std::string status;
};
struct CreatedLease {
  PublicLease lease;
  std::string secret;  // the per-lease secret; never logged
};
struct ClaimedCalls {
  PublicLease lease;
  std::vector<nlohmann::json> calls;  // call envelopes
};
struct OrreryDevice {
  std::string id;
  std::string tenant_id;
  std::string name;
  std::optional<std::string> fingerprint;
  std::optional<std::string> declared_state;
};
// The raw answer of the Worker admission: status and body bytes, whatever the status.
struct AdmissionAnswer {
  std::uint16_t status = 0;
  std::string body;
};

[[nodiscard]] orrery_protocol::hand::ReadResult<DepositAck> read_deposit_ack(
    const nlohmann::json& value);
[[nodiscard]] orrery_protocol::hand::ReadResult<PublicLease> read_public_lease(
    const nlohmann::json& value);
[[nodiscard]] orrery_protocol::hand::ReadResult<CreatedLease> read_created_lease(
    const nlohmann::json& value);
[[nodiscard]] orrery_protocol::hand::ReadResult<ClaimedCalls> read_claimed_calls(
    const nlohmann::json& value);
[[nodiscard]] orrery_protocol::hand::ReadResult<OrreryDevice> read_orrery_device(
    const nlohmann::json& value);

// Reads a lease answer, refusing one that mixes a formal authorization with legacy
// capabilities or workspace scope and one whose authorization is not accepted. Errors:
// authorization_invalid, authorization_schema_unsupported, invalid_response.
[[nodiscard]] std::expected<PublicLease, orrery_protocol::wire::WireError> decode_public_lease(
    nlohmann::json value);

// Percent-encodes every UTF-8 byte except ASCII letters, digits, "-", ".", "_" and "~".
[[nodiscard]] std::string percent_encode(std::string_view text);
// The name used for route and query components; the same as percent_encode.
[[nodiscard]] std::string query_component(std::string_view text);

// The WireError of a request that got no answer: hand_timeout (Timeout) for a client time-out,
// relay_unreachable (Unreachable) otherwise; the client's text with the credential redacted.
[[nodiscard]] orrery_protocol::wire::WireError map_transport_error(
    const http_client::HttpError& error, std::string_view credential);
// The WireError of a Cloud refusal: the answer's code (else by status), its error or message
// text, the status, and the class by status.
[[nodiscard]] orrery_protocol::wire::WireError map_http_error(std::uint16_t status,
                                                              const nlohmann::json& answer);

// The one HTTP client of the device's Cloud calls. Copies share the client (reference count)
// and hold no mutable state: any number of tasks may call concurrently. Each operation runs on
// the caller's executor; the transport must outlive the call. Every error it returns has the
// call's credential replaced by "***". Nothing is retried.
class OrreryCloudTransport {
public:
  // A transport with a new client and no Worker node id. Stops the process when the client
  // cannot be built (a broken system).
  OrreryCloudTransport();
  // A transport on the given client (shared).
  explicit OrreryCloudTransport(std::shared_ptr<CloudHttpClient> client);

  // A copy sharing this client that announces `worker_node_id` (or none).
  [[nodiscard]] OrreryCloudTransport for_worker(std::optional<std::string> worker_node_id) const;
  [[nodiscard]] const std::optional<std::string>& worker_node_id() const { return worker_node_id_; }

  // One JSON call: `method` on base URL + `path` with the optional body, under the budget.
  // Returns the answer's JSON value (a non-JSON body, or one nested deeper than
  // kMaxAnswerNesting, as {"raw": text}) for 2xx, else the mapped refusal. Errors:
  // hand_timeout, relay_unreachable, the Cloud's refusal codes.
  [[nodiscard]] boost::asio::awaitable<
      std::expected<nlohmann::json, orrery_protocol::wire::WireError>>
  json(CloudTarget target,
       std::string method,
       std::string path,
       std::optional<nlohmann::json> body,
       RequestBudget budget) const;

  // POST /api/control-sessions/{id}/exchanges with the exchange.
  [[nodiscard]] boost::asio::awaitable<
      std::expected<nlohmann::json, orrery_protocol::wire::WireError>>
  post_exchange(CloudTarget target,
                std::string control_session_id,
                nlohmann::json exchange,
                RequestBudget budget) const;
  // POST /api/control-sessions/{id}/progress with {workerNodeId, events}.
  [[nodiscard]] boost::asio::awaitable<
      std::expected<nlohmann::json, orrery_protocol::wire::WireError>>
  post_progress(CloudTarget target,
                std::string control_session_id,
                std::string worker_node_id,
                nlohmann::json events,
                RequestBudget budget) const;
  // POST /api/vuzed-avov/leases/{lease id unchanged}/results with {envelope}; reads a
  // DepositAck (invalid_response otherwise).
  [[nodiscard]] boost::asio::awaitable<std::expected<DepositAck, orrery_protocol::wire::WireError>>
  deposit_result(CloudTarget target,
                 std::string lease_id,
                 nlohmann::json envelope,
                 RequestBudget budget) const;
  // POST /api/devices/{id}/projection-runs/claim with {}.
  [[nodiscard]] boost::asio::awaitable<
      std::expected<nlohmann::json, orrery_protocol::wire::WireError>>
  claim_projection_runs(CloudTarget target, std::string device_id, RequestBudget budget) const;
  // POST /api/devices/{id}/projection-runs/{run}/report with the report.
  [[nodiscard]] boost::asio::awaitable<
      std::expected<nlohmann::json, orrery_protocol::wire::WireError>>
  report_projection_run(CloudTarget target,
                        std::string device_id,
                        std::string run_id,
                        nlohmann::json report,
                        RequestBudget budget) const;
  // POST /api/vuzed-avov/worker-admission; the answer is returned raw, whatever its status.
  [[nodiscard]] boost::asio::awaitable<
      std::expected<AdmissionAnswer, orrery_protocol::wire::WireError>>
  brain_hand_worker_admission(CloudTarget target,
                              std::string worker_node_id,
                              nlohmann::json body,
                              RequestBudget budget) const;

private:
  std::shared_ptr<CloudHttpClient> client_;  // shared by every copy made by for_worker
  std::optional<std::string> worker_node_id_;
};

}  // namespace orrery_wire::http
