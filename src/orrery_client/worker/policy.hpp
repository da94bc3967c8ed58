#pragma once
// The Worker's reading of an executor's free-form error text as one stable failure class, so
// failure reports, provider health and the login check react to the kind of failure instead of
// to vendor wording. Pure function over a rule table built once; safe from any thread.

#include <optional>
#include <string_view>

namespace orrery_client::worker::policy {

// The failure classes the table gives.
inline constexpr std::string_view kExecutorEmptyOutput = "executor_empty_output";
inline constexpr std::string_view kAuthExpired = "auth_expired";
inline constexpr std::string_view kQuotaExhausted = "quota_exhausted";
inline constexpr std::string_view kRateLimited = "rate_limited";
inline constexpr std::string_view kModelRefreshTimeout = "model_refresh_timeout";
inline constexpr std::string_view kExecutionTimeout = "execution_timeout";
inline constexpr std::string_view kProviderUnavailable = "provider_unavailable";
inline constexpr std::string_view kCliUnavailable = "cli_unavailable";

// The class of the first rule whose pattern matches the fully lower-cased `error` (ill-formed
// UTF-8 reads as U+FFFD); nothing when no rule matches or when the text begins with a task
// refusal code (scope, sandbox, container, workspace transfer, forge, flow, app), which is the
// task's own failure. The returned view points at one of the constants above. Never fails;
// the first call builds the table (concurrent first callers wait for it).
[[nodiscard]] std::optional<std::string_view> classify_executor_failure(std::string_view error);

}  // namespace orrery_client::worker::policy
