// The pairing agent's Cloud calls: one request shape for every pairing step (the upstream
// service's fetch() headers, 20 s limit, no proxy, no redirects), the setup fetch and the
// failure report.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/js/json.hpp"
#include "base/js/string.hpp"
#include "base/js/uri.hpp"
#include "base/random.hpp"
#include "base/text.hpp"
#include "http_client/client.hpp"
#include "local_gateway/satellite/brain_hand/agent.hpp"
#include "local_gateway/satellite/brain_hand/routes.hpp"
#include "local_gateway/satellite/brain_hand/store.hpp"
#include "local_gateway/satellite/cloud.hpp"
#include "orrery_wire/http.hpp"
#include "region_gate/time.hpp"

namespace local_gateway::satellite::brain_hand::agent {
namespace {

using base::js::JsObject;
using base::js::JsValue;
using js::JsError;
using js::PairFail;

constexpr std::string_view kAuthorizationSchema = "orrery.hand-authorization.v1";

// A header value as fetch() normalises it: spaces, tabs, CR and LF cut at both ends; none when
// what remains still holds NUL, CR or LF.
std::optional<std::string> header_value(std::string_view value) {
  constexpr std::string_view kCut = " \t\r\n";
  const auto first = value.find_first_not_of(kCut);
  if (first == std::string_view::npos) {
    return std::string();
  }
  const auto last = value.find_last_not_of(kCut);
  std::string out(value.substr(first, last - first + 1));
  if (out.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos) {
    return std::nullopt;
  }
  return out;
}

// "wn_" (letters in either case) and one or more ASCII letters or digits.
bool sendable_node_id(std::string_view id) {
  if (id.size() < 4 || (id[0] != 'w' && id[0] != 'W') || (id[1] != 'n' && id[1] != 'N') ||
      id[2] != '_') {
    return false;
  }
  return std::all_of(id.begin() + 3, id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

bool present(const std::optional<std::string>& value) {
  return value && !value->empty();
}

// The process clock's reading as toISOString writes it.
std::string iso_now() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      base::system_clock().wall_now().time_since_epoch())
                      .count();
  return region_gate::time::iso_from_ms(ms);
}

}  // namespace

Agent::Agent(std::shared_ptr<base::Random> random,
             Now now,
             std::optional<std::string> service_token,
             LogSink log_sink,
             std::shared_ptr<orrery_wire::http::CloudHttpClient> client)
    : service_token_(std::move(service_token)),
      client_(client ? std::move(client) : orrery_wire::http::make_curl_cloud_http_client()),
      random_(std::move(random)),
      now_(std::move(now)),
      log_sink_(std::move(log_sink)) {}

std::shared_ptr<Agent> Agent::live(LogSink log_sink) {
  std::optional<std::string> token;
  if (const char* value = std::getenv(std::string(kServiceTokenVariable).c_str())) {
    token = std::string(value);
  }
  // The process-wide generator outlives every agent; the pointer does not own it.
  std::shared_ptr<base::Random> random(std::shared_ptr<base::Random>(), &base::system_random());
  return std::make_shared<Agent>(std::move(random), iso_now, std::move(token), std::move(log_sink));
}

void Agent::note(std::string_view message) const {
  if (log_sink_) {
    log_sink_(fmt::format("{}{}", kNotePrefix, message));
  }
}

std::expected<std::string, JsError> Agent::resolve_device_credential(const PairCfg& cfg) const {
  for (const auto* candidate : {&cfg.session, &cfg.worker_service_token, &service_token_}) {
    if (*candidate) {
      std::string_view trimmed = base::js::js_trim(**candidate);
      if (!trimmed.empty()) {
        return std::string(trimmed);
      }
    }
  }
  return std::unexpected(fail(kSessionUnavailableText, kCodeSessionUnavailable));
}

boost::asio::awaitable<std::expected<JsValue, PairFail>> Agent::call(
    PairCfg cfg,
    std::string method,
    std::string path,
    std::optional<JsValue> body,
    bool use_device_credential) const {
  auto origin = store::normalize_brain_hand_cloud_origin(cfg.cloud, "configured");
  if (!origin) {
    co_return std::unexpected(PairFail::of(std::move(origin.error())));
  }
  std::string credential;
  if (use_device_credential) {
    auto device = resolve_device_credential(cfg);
    if (!device) {
      co_return std::unexpected(PairFail::of(std::move(device.error())));
    }
    credential = std::move(*device);
  } else {
    for (const auto* candidate : {&cfg.session, &cfg.token, &cfg.worker_service_token}) {
      if (present(*candidate)) {
        credential = **candidate;
        break;
      }
    }
    if (credential.empty()) {
      co_return std::unexpected(PairFail::of(fail(kCredentialMissingText, kCodeCredentialMissing)));
    }
  }
  const std::string node_id(cfg.node_id ? base::js::js_trim(*cfg.node_id) : std::string_view());

  auto authorization = header_value(fmt::format("Bearer {}", credential));
  std::optional<std::string> device_id;
  if (present(cfg.device_id)) {
    device_id = header_value(*cfg.device_id);
    if (!device_id) {
      co_return std::unexpected(PairFail::unsupported_case(std::string(kBadHeaderValue)));
    }
  }
  if (!authorization) {
    co_return std::unexpected(PairFail::unsupported_case(std::string(kBadHeaderValue)));
  }

  // Through the Cloud send path, so that an origin that kept failing gets a fresh connection.
  cloud::CloudRequest request(client_, method, *origin + path);
  request.timeout(timeout_).follow_redirects(false);
  request.header("connection", "keep-alive");
  request.header("authorization", *authorization);
  request.header("x-orrery-hand-authorization-schema", kAuthorizationSchema);
  request.header("content-type", "application/json");
  if (sendable_node_id(node_id)) {
    request.header("x-orrery-worker-node-id", node_id);
  }
  if (device_id) {
    request.header("x-orrery-device-id", *device_id);
  }
  request.fetch_headers();
  if (body) {
    request.body(base::js::stringify(*body));
  }

  auto answer = co_await cloud::send_to_cloud(std::move(request));
  if (!answer) {
    if (answer.error().code == http_client::HttpErrorCode::TimedOut) {
      co_return std::unexpected(PairFail::of(JsError{
          std::string(kTimeoutName), std::string(kTimeoutText), std::string(kTimeoutCode)}));
    }
    co_return std::unexpected(PairFail::of(JsError::fetch_failed()));
  }
  const long status = answer->status;
  if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
    co_return std::unexpected(PairFail::of(JsError::fetch_failed()));
  }
  const bool ok = status >= 200 && status <= 299;

  std::optional<JsValue> value;
  if (auto text = cloud::response_text(*answer)) {
    std::string_view json = *text;
    if (json.starts_with("\xEF\xBB\xBF")) {
      json.remove_prefix(3);
    }
    auto parsed = base::js::parse(json);
    if (parsed) {
      value = std::move(*parsed);
    } else if (parsed.error().code == base::js::JsonErrorCode::LoneSurrogate ||
               parsed.error().code == base::js::JsonErrorCode::NestingTooDeep ||
               parsed.error().code == base::js::JsonErrorCode::ReservedCharacter) {
      co_return std::unexpected(PairFail::unsupported_case(parsed.error().message));
    }
  }

  if (value && ok) {
    co_return std::move(*value);
  }
  if (value) {
    const JsValue* error = value->prop("error");
    const JsValue* code = value->prop("code");
    const std::string error_text = error != nullptr && error->truthy()
                                       ? error->to_js_string()
                                       : fmt::format("HTTP {}", status);
    const std::string code_text =
        code != nullptr && code->truthy() ? code->to_js_string() : fmt::format("http_{}", status);
    co_return std::unexpected(PairFail::of(
        fail(fmt::format(fmt::runtime(kRefusedText), method, path, error_text), code_text)));
  }
  if (ok) {
    co_return std::unexpected(PairFail::of(
        fail(fmt::format(fmt::runtime(kUnreadableText), method, path),
             method == "GET" ? kCodeResponseUnreadable : kCodeReconciliationRequired)));
  }
  co_return std::unexpected(
      PairFail::of(fail(fmt::format(fmt::runtime(kRefusedStatusText), method, path, status),
                        fmt::format("http_{}", status))));
}

boost::asio::awaitable<std::expected<JsValue, PairFail>> Agent::fetch_setup(
    PairCfg cfg, std::string setup_id) const {
  auto id = assert_setup_id(setup_id);
  if (!id) {
    co_return std::unexpected(PairFail::of(std::move(id.error())));
  }
  auto answer = co_await call(std::move(cfg), "GET", routes::pairing(*id), std::nullopt, false);
  if (!answer) {
    co_return std::unexpected(std::move(answer.error()));
  }
  JsValue setup = setup_of(*answer);
  const JsValue* got_id = setup.is<JsObject>() ? setup.prop("id") : nullptr;
  const JsValue* status = setup.is<JsObject>() ? setup.prop("status") : nullptr;
  if (got_id != nullptr && got_id->is<std::string>() && *got_id->get_if<std::string>() == *id &&
      status != nullptr && status->is<std::string>() && !status->get_if<std::string>()->empty()) {
    co_return setup;
  }
  co_return std::unexpected(PairFail::of(
      fail(fmt::format(fmt::runtime(kNoMatchingSetupText), *id), kCodeResponseUnreadable)));
}

boost::asio::awaitable<std::expected<FailureReport, PairFail>> Agent::report_pairing_failure(
    PairCfg cfg,
    std::filesystem::path state_dir,
    std::string setup_id,
    std::string code,
    std::optional<JsValue> detail) const {
  const std::string sent =
      code.empty() ? std::string(kDeviceReportedFailure) : base::js::js_slice_utf16(code, 120);
  JsObject body;
  body.set("code", JsValue(sent));
  if (detail) {
    body.set("detail", *detail);
  }
  auto answer = co_await call(std::move(cfg), "POST", routes::pairing_fail(setup_id),
                              JsValue(std::move(body)), false);
  if (answer) {
    if (assert_setup_id(setup_id)) {
      discard_hand_pairing(state_dir, setup_id);
    }
    co_return FailureReport{true, sent};
  }
  if (answer.error().kind == PairFail::Kind::Unsupported) {
    co_return std::unexpected(std::move(answer.error()));
  }
  const JsError& error = answer.error().js;
  std::string reason = error.code && !error.code->empty() ? *error.code
                       : !error.name.empty()              ? error.name
                                                          : std::string("failed");
  note(fmt::format(fmt::runtime(kNotReportedNote), setup_id, reason));
  co_return FailureReport{false, std::move(reason)};
}

}  // namespace local_gateway::satellite::brain_hand::agent
