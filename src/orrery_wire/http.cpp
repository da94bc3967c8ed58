#include "orrery_wire/http.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/utf8_lossy.hpp"
#include "http_client/async_client.hpp"
#include "orrery_protocol/hand/authorization.hpp"

// g++ 12 reports Asio's coroutine frame allocator as mismatched in large coroutines (a false
// positive: the frame's own operator new and delete are paired).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orrery_wire::http {
namespace {

namespace asio = boost::asio;
using Json = nlohmann::json;
using orrery_protocol::wire::WireErrorKind;
namespace codes = orrery_protocol::wire::codes;

// Threads that wait on Cloud answers; each blocks in one libcurl call at a time.
constexpr std::size_t kClientThreads = 16;

// The production client: the shared asynchronous runner of http_client, with pooled
// connections.
class CurlCloudHttpClient final : public CloudHttpClient {
public:
  CurlCloudHttpClient()
      : client_(http_client::AsyncClient::Options{.threads = kClientThreads,
                                                  .pool_connections = true}) {}

  // CloudHttpClient
  asio::awaitable<std::expected<http_client::Response, http_client::HttpError>> perform(
      http_client::Request request) override {
    return client_.perform(std::move(request));
  }

private:
  http_client::AsyncClient client_;
};

orrery_protocol::wire::WireError budget_error() {
  return orrery_protocol::wire::WireError::make(
      WireErrorKind::Timeout, std::string(codes::kHandTimeout), std::string(kBudgetExpiredMessage));
}

// The remaining budget as a request limit, or the budget error when less than the minimum is
// left.
std::expected<std::chrono::milliseconds, orrery_protocol::wire::WireError> call_limit(
    const RequestBudget& budget) {
  if (budget.expired()) {
    return std::unexpected(budget_error());
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(budget.remaining());
  if (left < kMinimumCallBudget) {
    return std::unexpected(budget_error());
  }
  return left;
}

std::string join_url(std::string_view base, std::string_view path) {
  while (base.ends_with('/')) {
    base.remove_suffix(1);
  }
  std::string url(base);
  url.append(path);
  return url;
}

// Whether JSON text opens more than `limit` arrays and objects inside each other (brackets
// inside strings do not count). Exact for JSON text; any other text fails to parse anyway.
bool nests_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) {
        return true;
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

Json parse_answer(std::string_view body) {
  std::string text = base::utf8_lossy::decode(body);
  if (nests_deeper_than(text, kMaxAnswerNesting)) {
    return Json{{std::string(kRawKey), std::move(text)}};
  }
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) {
    return Json{{std::string(kRawKey), std::move(text)}};
  }
  return value;
}

std::string dump_body(const Json& body) {
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

RequestBudget RequestBudget::from_duration(std::chrono::nanoseconds duration,
                                           const base::Clock& clock) {
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = TimePoint::duration;
  const TimePoint now = clock.monotonic_now();
  const Duration since = now.time_since_epoch();
  // The deadline saturates at the clock's range: a huge duration must not wrap into the past.
  if (duration > Duration::zero() && since > Duration::max() - duration) {
    return RequestBudget(TimePoint::max(), clock);
  }
  if (duration < Duration::zero() && since < Duration::min() - duration) {
    return RequestBudget(TimePoint::min(), clock);
  }
  return RequestBudget(now + duration, clock);
}

bool RequestBudget::expired() const {
  return clock_->monotonic_now() >= deadline_;
}

std::chrono::nanoseconds RequestBudget::remaining() const {
  const auto now = clock_->monotonic_now();
  return now >= deadline_ ? std::chrono::nanoseconds(0) : deadline_ - now;
}

std::shared_ptr<CloudHttpClient> make_curl_cloud_http_client() {
  return std::make_shared<CurlCloudHttpClient>();
}

std::string percent_encode(std::string_view text) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string query_component(std::string_view text) {
  return percent_encode(text);
}

orrery_protocol::wire::WireError map_transport_error(const http_client::HttpError& error,
                                                     std::string_view credential) {
  std::string text = error.detail.empty() ? error.message : error.detail;
  if (error.code == http_client::HttpErrorCode::TimedOut) {
    return orrery_protocol::wire::WireError::make(
        WireErrorKind::Timeout, std::string(codes::kHandTimeout),
        orrery_protocol::wire::redact_text(text, credential));
  }
  return orrery_protocol::wire::WireError::make(
      WireErrorKind::Unreachable, std::string(codes::kRelayUnreachable),
      orrery_protocol::wire::redact_text(text, credential));
}

orrery_protocol::wire::WireError map_http_error(std::uint16_t status, const Json& answer) {
  const auto text_member = [&](std::string_view key) -> const std::string* {
    if (!answer.is_object()) {
      return nullptr;
    }
    const auto it = answer.find(key);
    return it != answer.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  std::string code;
  if (const std::string* own = text_member("code"); own != nullptr && !own->empty()) {
    code = *own;
  } else if (status == 401 || status == 403) {
    code = codes::kAuth;
  } else if (status == 404) {
    code = codes::kNotFound;
  } else if (status == 409) {
    code = codes::kConflict;
  } else if (status == 410) {
    code = codes::kGone;
  } else {
    code = codes::kRelayHttp;
  }
  std::string message(kRequestFailedMessage);
  if (const std::string* error = text_member("error")) {
    message = *error;
  } else if (const std::string* msg = text_member("message")) {
    message = *msg;
  }
  WireErrorKind kind = WireErrorKind::Protocol;
  if (status == 401 || status == 403) {
    kind = WireErrorKind::Refused;
  } else if (status == 404) {
    kind = WireErrorKind::NotFound;
  } else if (status == 409) {
    kind = WireErrorKind::Conflict;
  }
  orrery_protocol::wire::WireError e =
      orrery_protocol::wire::WireError::make(kind, std::move(code), std::move(message));
  e.status = status;
  return e;
}

OrreryCloudTransport::OrreryCloudTransport() : client_(make_curl_cloud_http_client()) {
  if (!client_) {
    std::fputs("[orrery_wire] cannot build the Cloud HTTP client\n", stderr);
    std::abort();
  }
}

OrreryCloudTransport::OrreryCloudTransport(std::shared_ptr<CloudHttpClient> client)
    : client_(std::move(client)) {}

OrreryCloudTransport OrreryCloudTransport::for_worker(
    std::optional<std::string> worker_node_id) const {
  OrreryCloudTransport copy(client_);
  copy.worker_node_id_ = std::move(worker_node_id);
  return copy;
}

asio::awaitable<std::expected<Json, orrery_protocol::wire::WireError>> OrreryCloudTransport::json(
    CloudTarget target,
    std::string method,
    std::string path,
    std::optional<Json> body,
    RequestBudget budget) const {
  const auto limit = call_limit(budget);
  if (!limit) {
    co_return std::unexpected(limit.error());
  }
  http_client::Request request;
  request.method = std::move(method);
  request.url = join_url(target.base_url, path);
  request.timeout = *limit;
  request.headers.emplace_back(headers::kAuthorization,
                               std::string(headers::kBearerPrefix) + target.credential);
  request.headers.emplace_back(headers::kHandAuthorizationSchema,
                               orrery_protocol::hand::kHandAuthorizationSchema);
  if (worker_node_id_) {
    request.headers.emplace_back(headers::kWorkerNodeId, *worker_node_id_);
  }
  if (body) {
    request.headers.emplace_back(headers::kContentType, headers::kJsonContentType);
    request.body = dump_body(*body);
  }
  // Keep the client alive for the whole call even if this copy of the transport goes.
  const std::shared_ptr<CloudHttpClient> client = client_;
  auto answer = co_await client->perform(std::move(request));
  if (!answer) {
    co_return std::unexpected(map_transport_error(answer.error(), target.credential));
  }
  Json value = parse_answer(answer->body);
  if (answer->status >= 200 && answer->status <= 299) {
    co_return value;
  }
  co_return std::unexpected(
      map_http_error(static_cast<std::uint16_t>(answer->status), value).redact(target.credential));
}

asio::awaitable<std::expected<Json, orrery_protocol::wire::WireError>>
OrreryCloudTransport::post_exchange(CloudTarget target,
                                    std::string control_session_id,
                                    Json exchange,
                                    RequestBudget budget) const {
  std::string path = std::string(routes::kControlSessions) + query_component(control_session_id) +
                     std::string(routes::kExchanges);
  co_return co_await json(std::move(target), "POST", std::move(path), std::move(exchange), budget);
}

asio::awaitable<std::expected<Json, orrery_protocol::wire::WireError>>
OrreryCloudTransport::post_progress(CloudTarget target,
                                    std::string control_session_id,
                                    std::string worker_node_id,
                                    Json events,
                                    RequestBudget budget) const {
  std::string path = std::string(routes::kControlSessions) + query_component(control_session_id) +
                     std::string(routes::kProgress);
  Json body{{"workerNodeId", std::move(worker_node_id)}, {"events", std::move(events)}};
  co_return co_await json(std::move(target), "POST", std::move(path), std::move(body), budget);
}

asio::awaitable<std::expected<DepositAck, orrery_protocol::wire::WireError>>
OrreryCloudTransport::deposit_result(CloudTarget target,
                                     std::string lease_id,
                                     Json envelope,
                                     RequestBudget budget) const {
  std::string path = std::string(routes::kLeases) + lease_id + std::string(routes::kResults);
  Json body{{"envelope", std::move(envelope)}};
  const std::string credential = target.credential;
  auto answer = co_await json(std::move(target), "POST", std::move(path), std::move(body), budget);
  if (!answer) {
    co_return std::unexpected(std::move(answer.error()));
  }
  auto ack = read_deposit_ack(*answer);
  if (!ack) {
    // The reader's text can quote the answer, which is not trusted to leave the credential out.
    co_return std::unexpected(orrery_protocol::wire::WireError::protocol(
                                  std::string(codes::kInvalidResponse),
                                  std::string(kReceiptResponsePrefix) + ack.error().message)
                                  .redact(credential));
  }
  co_return std::move(*ack);
}

asio::awaitable<std::expected<Json, orrery_protocol::wire::WireError>>
OrreryCloudTransport::claim_projection_runs(CloudTarget target,
                                            std::string device_id,
                                            RequestBudget budget) const {
  std::string path = std::string(routes::kDevices) + query_component(device_id) +
                     std::string(routes::kProjectionRunsClaim);
  co_return co_await json(std::move(target), "POST", std::move(path), Json::object(), budget);
}

asio::awaitable<std::expected<Json, orrery_protocol::wire::WireError>>
OrreryCloudTransport::report_projection_run(CloudTarget target,
                                            std::string device_id,
                                            std::string run_id,
                                            Json report,
                                            RequestBudget budget) const {
  std::string path = std::string(routes::kDevices) + query_component(device_id) +
                     std::string(routes::kProjectionRuns) + query_component(run_id) +
                     std::string(routes::kReport);
  co_return co_await json(std::move(target), "POST", std::move(path), std::move(report), budget);
}

asio::awaitable<std::expected<AdmissionAnswer, orrery_protocol::wire::WireError>>
OrreryCloudTransport::brain_hand_worker_admission(CloudTarget target,
                                                  std::string worker_node_id,
                                                  Json body,
                                                  RequestBudget budget) const {
  const auto limit = call_limit(budget);
  if (!limit) {
    co_return std::unexpected(limit.error());
  }
  http_client::Request request;
  request.method = "POST";
  request.url = join_url(target.base_url, routes::kWorkerAdmission);
  request.timeout = *limit;
  request.headers.emplace_back(headers::kAuthorization,
                               std::string(headers::kBearerPrefix) + target.credential);
  request.headers.emplace_back(headers::kWorkerNodeId, std::move(worker_node_id));
  request.headers.emplace_back(headers::kHandAuthorizationSchema,
                               orrery_protocol::hand::kHandAuthorizationSchema);
  request.headers.emplace_back(headers::kContentType, headers::kJsonContentType);
  request.body = dump_body(body);
  const std::shared_ptr<CloudHttpClient> client = client_;
  auto answer = co_await client->perform(std::move(request));
  if (!answer) {
    co_return std::unexpected(map_transport_error(answer.error(), target.credential));
  }
  co_return AdmissionAnswer{static_cast<std::uint16_t>(answer->status), std::move(answer->body)};
}

}  // namespace orrery_wire::http
