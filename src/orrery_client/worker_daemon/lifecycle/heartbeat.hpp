#pragma once
// The provider lifecycle entry every presence heartbeat carries: the daemon's statement of where
// its provider connection stands (ready, installed but unverified, degraded) with the evidence
// behind it. Pure functions of their input without state; safe from any thread.

#include <expected>
#include <optional>
#include <string_view>

#include "base/js/value.hpp"
#include "orrery_client/worker_daemon/lifecycle/lifecycle_error.hpp"

namespace orrery_client::worker_daemon::lifecycle {

inline constexpr std::string_view kProviderLifecycleKey = "providerLifecycle";
// Label parts of a credential reference.
inline constexpr std::string_view kCliConfigHomeKind = "cli-config-home";
inline constexpr std::string_view kApiKeyKind = "api-key";
inline constexpr std::string_view kDefaultLoginLabel = "default-login";
inline constexpr std::string_view kDefaultHomeLabel = "default";
inline constexpr std::string_view kApiKeyLabelPrefix = "VudoruDada:";
// The reason a degraded record without a kept reason is reported under.
inline constexpr std::string_view kQuotaExhaustedReason = "quota_exhausted";
// Bounds of a degraded retry, in milliseconds.
inline constexpr double kMinRetryMs = 5000;
inline constexpr double kMaxRetryMs = 3600000;

// What the caller gathers under the daemon's provider-state lock. Absent members are empty.
struct HeartbeatLifecycleInput {
  std::optional<base::js::JsValue> pinned;            // a pinned personal seat binding
  std::optional<base::js::JsValue> connection;        // the served provider connection
  std::optional<base::js::JsValue> lifecycle;         // the stored provider lifecycle
  std::optional<base::js::JsValue> degraded;          // the stored degraded record
  std::optional<base::js::JsValue> unverified;        // the stored unverified record
  std::optional<base::js::JsValue> resolved_runtime;  // the connection's resolved runtime
  std::optional<base::js::JsValue> authenticated_at;  // ISO time of the heartbeat being sent
};

// What the degraded and unverified builders read. The pointed-to values must outlive the call.
struct HeartbeatContext {
  const base::js::JsValue* degraded = nullptr;
  const base::js::JsValue* unverified = nullptr;
  const base::js::JsValue* connection_id = nullptr;
  base::js::JsValue credential_label;  // null when the connection has none
  base::js::JsValue fields;  // {capabilityObservation, canonicalModelId, catalogTransportKey}
  base::js::JsValue last_ready_at;
  base::js::JsValue runtime_resolution;
};

// The entry: empty when a pinned binding has no `providerLifecycle`; null without a truthy
// connection; otherwise the degraded, unverified or derived entry in its fixed key order.
// `now_ms` stands in for the current time (0 before the epoch).
[[nodiscard]] std::expected<std::optional<base::js::JsValue>, LifecycleError>
heartbeat_provider_lifecycle(const HeartbeatLifecycleInput& input, double now_ms);

// The degraded record: its reason (one of the four kept, else "quota_exhausted"), time, runtime
// identity and error with a retry held within 5 s..1 h. Fails on an unreadable time or value.
[[nodiscard]] std::expected<base::js::JsValue, LifecycleError> provider_degraded_lifecycle(
    const HeartbeatContext& context, double now_ms);

// The label of the connection's credential reference, which never holds secret material:
// "<env or default-login>:<last name of the config home or default>" for a CLI config home,
// "VudoruDada:<env>" for an API key, null otherwise.
[[nodiscard]] std::expected<base::js::JsValue, LifecycleError> provider_credential_ref_label(
    const base::js::JsValue* connection);

// The branches of the entry for a truthy connection (the heartbeat observation, the degraded,
// unverified and derived entries).
[[nodiscard]] std::expected<base::js::JsValue, LifecycleError> project_daemon_heartbeat_lifecycle(
    const HeartbeatLifecycleInput& input, double now_ms);

// The runtime identity keys of a heartbeat entry, in order: runtimeEndpoint,
// runtimeArtifactDigest, runtimeVersion, runtimeSource, runtimePathCategory, runtimeManager,
// runtimeDistributionMode. An API runtime names its base URL and no version or distribution.
[[nodiscard]] base::js::JsValue daemon_heartbeat_runtime_identity(
    const base::js::JsValue* resolved_runtime);

// The observation a heartbeat carries: the normalised stored observation with its signature and
// verified concurrency set to null; null when the observation does not normalise to anything.
[[nodiscard]] std::expected<base::js::JsValue, LifecycleError> heartbeat_observation(
    const base::js::JsValue* stored_observation);

}  // namespace orrery_client::worker_daemon::lifecycle
