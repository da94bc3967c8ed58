#include "orrery_client/worker_daemon/lifecycle/quota_refresh.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "orrery_client/worker_daemon/lifecycle/values.hpp"

namespace orrery_client::worker_daemon::lifecycle {
namespace {

using base::js::JsObject;
using base::js::JsValue;

// The outcome of the reading, first rule that applies.
std::string_view refresh_outcome(const JsValue* reading, const JsValue* refresh, bool no_reading) {
  const JsValue* status = member(refresh, "status");
  if (no_reading) {
    return kRefreshFailed;
  }
  if (!truthy(reading)) {
    return kRefreshUnsupported;
  }
  if (is_true(member(refresh, "rateLimited"))) {
    return kRefreshRateLimited;
  }
  if (is_text(status, "access_token_expired") || is_text(status, "not_logged_in") ||
      is_text(status, "unauthorized")) {
    return kRefreshNeedsAuth;
  }
  if (is_text(status, "rate_limited")) {
    return kRefreshRateLimited;
  }
  if (is_true(member(refresh, "fromCache")) || is_text(status, "throttled")) {
    return kRefreshCooldown;
  }
  return kRefreshUnchanged;
}

}  // namespace

std::expected<JsValue, LifecycleError> quota_refresh_report(const JsValue* request,
                                                            const JsValue* reading,
                                                            bool no_reading,
                                                            double now_ms) {
  const JsValue* refresh = member(reading, "quotaRefresh");
  const JsValue* next = member(refresh, "nextRefreshEligibleAt");
  const JsValue* candidate = truthy(next) ? next : member(refresh, "nextEligibleAt");
  const JsValue candidate_text = or_text(candidate);
  auto eligible = date_parse_value(&candidate_text);
  if (!eligible) {
    return std::unexpected(std::move(eligible.error()));
  }
  const std::string_view outcome = refresh_outcome(reading, refresh, no_reading);
  if (request == nullptr) {
    return std::unexpected(LifecycleError::thrown(kRequestIdOfUndefined));
  }
  if (request->is<std::nullptr_t>()) {
    return std::unexpected(LifecycleError::thrown(kRequestIdOfNull));
  }
  JsObject report;
  if (const JsValue* request_id = member(request, "requestId")) {
    report.set("requestId", *request_id);
  }
  report.set("outcome", JsValue(outcome));
  report.set("retryAfterMs",
             JsValue(std::isfinite(*eligible) ? std::max(0.0, *eligible - now_ms) : 0.0));
  return JsValue(std::move(report));
}

std::expected<std::optional<JsValue>, LifecycleError> apply_heartbeat_update(
    const JsValue* lifecycle, const JsValue* observed_at) {
  if (lifecycle == nullptr) {
    return std::optional<JsValue>();
  }
  if (!lifecycle->truthy()) {
    return std::optional<JsValue>(*lifecycle);
  }
  auto spread = lifecycle->spread();
  if (!spread) {
    return std::unexpected(LifecycleError::not_decided_natively(spread.error()));
  }
  if (observed_at != nullptr) {
    spread->set("lastHeartbeatAt", *observed_at);
  } else {
    // An undefined member is left out of every JSON text the lifecycle becomes.
    spread->remove("lastHeartbeatAt");
  }
  spread->set("heartbeatAuthenticated", JsValue(true));
  return std::optional<JsValue>(JsValue(std::move(*spread)));
}

}  // namespace orrery_client::worker_daemon::lifecycle
