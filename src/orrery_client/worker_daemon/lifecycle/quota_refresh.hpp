#pragma once
// The report that answers the Cloud's request for a vendor quota refresh, and the rule by which
// an accepted heartbeat marks a provider lifecycle as confirmed. Pure functions without state.

#include <expected>
#include <optional>
#include <string_view>

#include "base/js/value.hpp"
#include "orrery_client/worker_daemon/lifecycle/lifecycle_error.hpp"

namespace orrery_client::worker_daemon::lifecycle {

// Outcomes of a quota refresh report.
inline constexpr std::string_view kRefreshFailed = "failed";
inline constexpr std::string_view kRefreshUnsupported = "unsupported";
inline constexpr std::string_view kRefreshRateLimited = "rate_limited";
inline constexpr std::string_view kRefreshNeedsAuth = "needs_auth";
inline constexpr std::string_view kRefreshCooldown = "cooldown";
inline constexpr std::string_view kRefreshUnchanged = "unchanged";
// What JavaScript throws reading a member of an absent or null request.
inline constexpr std::string_view kRequestIdOfUndefined =
    "Cannot read properties of undefined (reading 'requestId')";
inline constexpr std::string_view kRequestIdOfNull =
    "Cannot read properties of null (reading 'requestId')";

// {requestId (only when the request has one), outcome, retryAfterMs} for the stored `request`
// and this run's vendor quota `reading` (`no_reading` set when no meter gave one), at `now_ms`.
// Fails when the eligible time is a text the date parser cannot decide, or the request is
// absent (thrown kRequestIdOfUndefined) or null (thrown kRequestIdOfNull).
[[nodiscard]] std::expected<base::js::JsValue, LifecycleError> quota_refresh_report(
    const base::js::JsValue* request,
    const base::js::JsValue* reading,
    bool no_reading,
    double now_ms);

// The lifecycle confirmed by a heartbeat at `observed_at`: nothing for none, a falsy value
// unchanged, otherwise its spread with `lastHeartbeatAt` (removed when `observed_at` is absent)
// and `heartbeatAuthenticated` true, existing keys keeping their place.
[[nodiscard]] std::expected<std::optional<base::js::JsValue>, LifecycleError>
apply_heartbeat_update(const base::js::JsValue* lifecycle, const base::js::JsValue* observed_at);

}  // namespace orrery_client::worker_daemon::lifecycle
