#pragma once
// The provider failure vocabulary of the Worker daemon: the failure record as the upstream
// JavaScript code carried it, and pure functions that turn a failure text into reason words,
// the disable or degrade decision, the login check and recheck delays. No state; the patterns
// are compiled once per process and shared read-only, so every function is safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/js/value.hpp"

namespace orrery_client::worker_daemon::states {

// Reasons that degrade a provider connection (no new work until a recheck).
inline constexpr std::string_view kRateLimited = "rate_limited";
inline constexpr std::string_view kQuotaExhausted = "quota_exhausted";
inline constexpr std::string_view kModelRefreshTimeout = "model_refresh_timeout";
inline constexpr std::string_view kProviderTemporarilyUnavailable =
    "provider_temporarily_unavailable";

// Keys of a failure detail and of the error object form.
inline constexpr std::string_view kTextKey = "text";
inline constexpr std::string_view kMessageKey = "message";
inline constexpr std::string_view kCodeKey = "code";
inline constexpr std::string_view kStatusKey = "status";
inline constexpr std::string_view kRetryAfterMsKey = "retryAfterMs";
inline constexpr std::string_view kRetryAfterSecondsKey = "retryAfterSeconds";
inline constexpr std::string_view kRetryAfterKey = "retryAfter";
inline constexpr std::string_view kIsStringKey = "isString";
// Prefix String() gives an error object.
inline constexpr std::string_view kErrorTextPrefix = "Error: ";

// A provider failure: a thrown string, or an error object with message, code, status and
// retry hints. Plain value.
struct Failure {
  std::string text;                                      // String() of the failure
  std::optional<std::string> message;                    // the error object's message
  std::optional<base::js::JsValue> code;                 // provider error code or number
  std::optional<base::js::JsValue> status;               // HTTP status of the failed call
  std::optional<base::js::JsValue> retry_after_ms;       // retry hint in milliseconds
  std::optional<base::js::JsValue> retry_after_seconds;  // retry hint in seconds
  std::optional<base::js::JsValue> retry_after;          // seconds, when the above is absent
  bool is_string = false;                                // a thrown string, not an error object

  // The failure a detail object describes: nothing unless "text" is a string; "message" only
  // when a string; "isString" only when exactly true; null members count as absent.
  [[nodiscard]] static std::optional<Failure> from_detail(const base::js::JsValue& detail);
  // An error object: text "Error: " + message, with the status as a number and the code as a
  // string when given.
  [[nodiscard]] static Failure error(std::string_view message,
                                     std::optional<std::uint16_t> status,
                                     std::optional<std::string_view> code);
  // A thrown string.
  [[nodiscard]] static Failure reason(std::string_view text);

  // The string itself for a thrown string; else {message (empty when absent), code when
  // present, status when present}.
  [[nodiscard]] base::js::JsValue as_js() const;
};

// The reason word of a failure text: nothing for a task's own failure; a degraded reason named
// by the first word; the executor classification's timeout, quota, login and rate words;
// provider_temporarily_unavailable for a transient network failure; else the classification's
// word or nothing. The view points at a static constant.
[[nodiscard]] std::optional<std::string_view> failure_reason(std::string_view text);

// `failure_reason` when it is one of the four degraded reasons, else nothing.
[[nodiscard]] std::optional<std::string_view> degraded_reason(std::string_view text);

// Whether the failure disables the provider connection until a person acts.
[[nodiscard]] bool should_disable(std::string_view text);

// Whether the failure is an expired login.
[[nodiscard]] bool is_login_failure(std::string_view text);

// Whether the failure is a rate limit or an exhausted quota.
[[nodiscard]] bool transient_wallet(std::string_view text);

// The retry hint of a failure in whole milliseconds: the numeric hints first, else a
// "retry after N unit" or "try again in N unit" phrase of its message.
[[nodiscard]] std::optional<double> retry_after_ms(const Failure& failure);

// Milliseconds to wait before rechecking a degraded connection: the retry hint held within
// 5 s..1 h when it is a positive finite number, else 60 s for rate limits, model refresh
// time-outs and transient unavailability and 5 min for everything else.
[[nodiscard]] double degraded_recheck_delay_ms(std::string_view reason,
                                               std::optional<double> retry_ms);

}  // namespace orrery_client::worker_daemon::states
