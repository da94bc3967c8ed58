#pragma once
// Whether a provider connection may take schedulable work: the normalised capability
// observation, the verdict on it, the strict identity a lifecycle is pinned to, the exact probe
// that compares the two, and the derivation of the daemon's ready-or-unverified lifecycle.
// Pure functions over JavaScript values without state; safe from any thread.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/js/value.hpp"
#include "orrery_client/worker_daemon/lifecycle/lifecycle_error.hpp"

namespace orrery_client::worker_daemon::lifecycle {

inline constexpr std::string_view kObservationSchema = "orrery.device-capability-observation.v1";

// Statuses and states of a derived lifecycle.
inline constexpr std::string_view kReady = "ready";
inline constexpr std::string_view kInstalledButUnverified = "installed_but_unverified";
inline constexpr std::string_view kReadyReporting = "ready/reporting";
// Codes of an unverified lifecycle's error.
inline constexpr std::string_view kCatalogProbeUnverifiedCode = "catalog_probe_unverified";
inline constexpr std::string_view kProviderInstalledButUnverifiedCode =
    "provider_installed_but_unverified";

// Problems of an observation or a probe.
inline constexpr std::string_view kNoObservationRecorded =
    "no DeviceCapabilityObservation was recorded";
inline constexpr std::string_view kSchemaNotRecognised = "observation schema is not recognised";
inline constexpr std::string_view kMissingAuthorityField =
    "observation is missing its authority field ";
inline constexpr std::string_view kNoValidIsoObservedAt = "observation has no valid ISO observedAt";
inline constexpr std::string_view kObservedAtNotParseable =
    "observation observedAt is not a parseable instant";
inline constexpr std::string_view kProbeResolvedPrefix = "probe resolved ";
inline constexpr std::string_view kForRequested = " for requested ";
inline constexpr std::string_view kObservedHealthPrefix = "observed health is ";
inline constexpr std::string_view kUnstated = "unstated";
inline constexpr std::string_view kNoRequestedModelId = "probe recorded no requestedModelId";
inline constexpr std::string_view kNoCanonicalModelId = "probe recorded no canonicalModelId";
inline constexpr std::string_view kNoTransport = "probe recorded no transport";
inline constexpr std::string_view kNoProviderId = "probe recorded no providerId";
inline constexpr std::string_view kObservationIsForCanonicalModel =
    "observation is for canonical model ";
inline constexpr std::string_view kObservationIsForTransport = "observation is for transport ";
inline constexpr std::string_view kButPinnedTo = ", but this connection is pinned to ";
// Reasons of an unverified derivation.
inline constexpr std::string_view kNoStrictIdentity =
    "no strict catalog identity; catalog binding alone is not schedulability";
inline constexpr std::string_view kCatalogProbeUnverified = "catalog probe unverified";
inline constexpr std::string_view kNoExactModelIdentity =
    "probe has no exact requested/resolved model identity";
// Refusal of a runtime endpoint that is not a plain public HTTPS address.
inline constexpr std::string_view kEndpointNotPublicHttps =
    "DeviceCapabilityObservation runtimeEndpoint must be a public HTTPS endpoint";

// Longest short text of a normalised observation, in UTF-16 units.
inline constexpr std::size_t kShortTextUnits = 400;

// What a lifecycle is pinned to: the trimmed canonical model and transport (the lifecycle's own
// pins first, else its observation's), and whether any identity evidence exists at all.
struct StrictIdentity {
  std::optional<std::string> model;
  std::optional<std::string> transport;
  bool any = false;
};

// The argument of `derive_daemon_enable_lifecycle`; absent members are null pointers. The
// pointed-to values must outlive the call.
struct DaemonEnableContext {
  const base::js::JsValue* connection_id = nullptr;
  const base::js::JsValue* observation = nullptr;
  const base::js::JsValue* canonical_model_id = nullptr;
  const base::js::JsValue* catalog_transport_key = nullptr;
  const base::js::JsValue* serving_model = nullptr;
  const base::js::JsValue* lifecycle = nullptr;  // the working lifecycle
  bool serving = false;
};

// The normalised observation: nothing for a value that is not an object; every key of the
// observation schema in its fixed order, texts trimmed and cut to 400 UTF-16 units, numbers
// only when whole or finite as the key asks, and `runtimeEndpoint` only when the input holds a
// non-null one. Thrown "Invalid URL" or kEndpointNotPublicHttps for an endpoint that is not a
// plain HTTPS address; a refused cut.
[[nodiscard]] std::expected<std::optional<base::js::JsValue>, LifecycleError>
normalize_observation(const base::js::JsValue* value);

// Whether the observation resolved the model it was asked for (an agent program that reports no
// resolved model counts when its transport ends in "_cli"). Fails as `js_string` of the
// transport.
[[nodiscard]] std::expected<bool, LifecycleError> report_matches(
    const base::js::JsValue* observation);

// Nothing when the observation is verified, else the text of its first problem.
[[nodiscard]] std::expected<std::optional<std::string>, LifecycleError> observation_verdict(
    const base::js::JsValue* observation);

// "probe resolved "R" for requested "Q"".
[[nodiscard]] std::expected<std::string, LifecycleError> probe_resolved(
    const base::js::JsValue* observation);

// "observed health is " and the health, or "unstated" when it is missing or null.
[[nodiscard]] std::expected<std::string, LifecycleError> observed_health(
    const base::js::JsValue* observation);

// The identity the lifecycle is pinned to.
[[nodiscard]] StrictIdentity strict_identity(const base::js::JsValue* lifecycle);

// The first problem the exact probe finds between the lifecycle's pins and its observation;
// nothing when the probe is exact or the lifecycle carries no strict identity at all.
[[nodiscard]] std::expected<std::optional<std::string>, LifecycleError> exact_probe(
    const base::js::JsValue* lifecycle);

// A copy of the lifecycle, or, for a "ready" lifecycle whose exact probe finds a problem, its
// spread as "installed_but_unverified" with a "catalog_probe_unverified" error.
[[nodiscard]] std::expected<base::js::JsValue, LifecycleError> project_verification(
    const base::js::JsValue& lifecycle);

// The daemon's ready-or-unverified lifecycle: {lifecycle, schedulable, providerReady, state,
// reason}. Ready needs a strict identity, an exact probe, a verified observation that resolved
// the requested model, a matching serving model, the Authority's acceptance, a heartbeat
// authenticated within 90 s of `now_ms`, and serving.
[[nodiscard]] std::expected<base::js::JsValue, LifecycleError> derive_daemon_enable_lifecycle(
    const DaemonEnableContext& context, double now_ms);

}  // namespace orrery_client::worker_daemon::lifecycle
