#include "orrery_client/worker_daemon/lifecycle/heartbeat.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>

#include "orrery_client/worker_daemon/lifecycle/enable.hpp"
#include "orrery_client/worker_daemon/lifecycle/values.hpp"

namespace orrery_client::worker_daemon::lifecycle {
namespace {

using base::js::JsObject;
using base::js::JsValue;

constexpr std::string_view kCapabilityObservation = "capabilityObservation";
constexpr std::string_view kCanonicalModelId = "canonicalModelId";
constexpr std::string_view kCatalogTransportKey = "catalogTransportKey";
constexpr std::string_view kRuntimeResolution = "runtimeResolution";
constexpr std::string_view kLastReadyAt = "lastReadyAt";
constexpr std::string_view kCheckedAt = "checkedAt";
constexpr std::string_view kCredentialRef = "credentialRef";
constexpr std::string_view kStatus = "status";
constexpr std::string_view kError = "error";
constexpr std::string_view kReason = "reason";
constexpr std::string_view kRetryAfterMs = "retryAfterMs";
constexpr std::string_view kApiTransport = "api";

// Degraded reasons a heartbeat passes through unchanged.
constexpr std::array<std::string_view, 4> kKeptDegradedReasons = {
    "rate_limited", "quota_exhausted", "model_refresh_timeout", "provider_temporarily_unavailable"};

// Runtime identity members read from a runtime resolution, with the entry key each fills.
struct RuntimeMember {
  std::string_view entry_key;
  std::string_view resolution_key;
  bool api_null;  // null for an API runtime
};
constexpr std::array<RuntimeMember, 6> kRuntimeMembers = {{
    {"runtimeArtifactDigest", "artifactDigest", false},
    {"runtimeVersion", "version", true},
    {"runtimeSource", "source", false},
    {"runtimePathCategory", "pathCategory", false},
    {"runtimeManager", "manager", false},
    {"runtimeDistributionMode", "distributionMode", true},
}};

const JsValue* optional_ptr(const std::optional<JsValue>& value) {
  return value ? &*value : nullptr;
}

// The runtime resolution when truthy, else absent.
const JsValue* heartbeat_resolution(const JsValue* runtime_resolution) {
  return truthy(runtime_resolution) ? runtime_resolution : nullptr;
}

// The current time as ISO text, or the record's own `checkedAt` when truthy.
std::expected<JsValue, LifecycleError> heartbeat_checked_at(const JsValue* checked_at,
                                                            double now_ms) {
  if (truthy(checked_at)) {
    return *checked_at;
  }
  auto iso = iso_from_ms(now_ms);
  if (!iso) {
    return std::unexpected(std::move(iso.error()));
  }
  return JsValue(std::move(*iso));
}

// slice_units(String(value), 240).
std::expected<JsValue, LifecycleError> heartbeat_message(const JsValue* value) {
  auto written = js_string(value);
  if (!written) {
    return std::unexpected(std::move(written.error()));
  }
  auto cut = slice_units(*written, kUnverifiedMessageUnits);
  if (!cut) {
    return std::unexpected(std::move(cut.error()));
  }
  return JsValue(std::move(*cut));
}

// The unverified entry: the stored unverified record's time, reason and message over the fields.
std::expected<JsValue, LifecycleError> heartbeat_unverified_entry(const HeartbeatContext& context,
                                                                  double now_ms) {
  JsObject base;
  base.set(kStatus, JsValue(kInstalledButUnverified));
  base.set(kConnectionIdKey, or_null(context.connection_id));
  base.set(kCredentialRef, or_null(&context.credential_label));
  if (auto assigned = assign(base, &context.fields); !assigned) {
    return std::unexpected(std::move(assigned.error()));
  }
  auto checked = heartbeat_checked_at(member(context.unverified, kCheckedAt), now_ms);
  if (!checked) {
    return std::unexpected(std::move(checked.error()));
  }
  base.set(kCheckedAt, std::move(*checked));
  base.set(kLastReadyAt, or_null(&context.last_ready_at));
  JsObject error;
  if (const JsValue* reason = member(context.unverified, kReason)) {
    error.set(kCodeKey, *reason);
  }
  const JsValue message = or_null(member(context.unverified, kMessageKey),
                                  member(context.unverified, kReason));
  const JsValue chosen = truthy(&message) ? message : JsValue(std::string());
  auto cut = heartbeat_message(&chosen);
  if (!cut) {
    return std::unexpected(std::move(cut.error()));
  }
  error.set(kMessageKey, std::move(*cut));
  base.set(kError, JsValue(std::move(error)));
  return JsValue(std::move(base));
}

}  // namespace

std::expected<JsValue, LifecycleError> provider_credential_ref_label(const JsValue* connection) {
  const JsValue* reference = member(connection, kCredentialRef);
  const JsValue* kind = member(reference, kKindKey);
  const JsValue* env_name = member(reference, "envName");
  if (is_text(kind, kCliConfigHomeKind)) {
    std::string env(kDefaultLoginLabel);
    if (truthy(env_name)) {
      auto written = js_string(env_name);
      if (!written) {
        return std::unexpected(std::move(written.error()));
      }
      env = std::move(*written);
    }
    std::string home(kDefaultHomeLabel);
    const JsValue* config_home = member(reference, "configHome");
    if (truthy(config_home)) {
      auto written = js_string(config_home);
      if (!written) {
        return std::unexpected(std::move(written.error()));
      }
      const std::size_t slash = written->rfind('/');
      home = slash == std::string::npos ? std::move(*written) : written->substr(slash + 1);
    }
    return JsValue(env + ":" + home);
  }
  if (is_text(kind, kApiKeyKind)) {
    auto written = js_string(env_name);
    if (!written) {
      return std::unexpected(std::move(written.error()));
    }
    return JsValue(std::string(kApiKeyLabelPrefix) + *written);
  }
  return JsValue(nullptr);
}

std::expected<JsValue, LifecycleError> heartbeat_observation(const JsValue* stored_observation) {
  auto normalised = normalize_observation(stored_observation);
  if (!normalised) {
    return std::unexpected(std::move(normalised.error()));
  }
  if (!*normalised) {
    return JsValue(nullptr);
  }
  JsObject* object = (*normalised)->get_if<JsObject>();
  object->set("verifiedMaxConcurrentExecutions", JsValue(nullptr));
  object->set("signature", JsValue(nullptr));
  return std::move(**normalised);
}

JsValue daemon_heartbeat_runtime_identity(const JsValue* resolved_runtime) {
  const bool api = is_text(member(resolved_runtime, "transport"), kApiTransport);
  const JsValue* resolution = heartbeat_resolution(member(resolved_runtime, kRuntimeResolution));
  JsObject out;
  out.set("runtimeEndpoint",
          api ? or_null(member(resolved_runtime, "baseUrl")) : JsValue(nullptr));
  for (const RuntimeMember& m : kRuntimeMembers) {
    out.set(m.entry_key, api && m.api_null ? JsValue(nullptr)
                                           : or_null(member(resolution, m.resolution_key)));
  }
  return JsValue(std::move(out));
}

std::expected<JsValue, LifecycleError> provider_degraded_lifecycle(const HeartbeatContext& context,
                                                                   double now_ms) {
  const JsValue* stored_reason = member(context.degraded, kReason);
  std::string_view reason = kQuotaExhaustedReason;
  for (std::string_view kept : kKeptDegradedReasons) {
    if (is_text(stored_reason, kept)) {
      reason = kept;
    }
  }
  auto checked = heartbeat_checked_at(member(context.degraded, kCheckedAt), now_ms);
  if (!checked) {
    return std::unexpected(std::move(checked.error()));
  }
  const JsValue retry_value = nullish(member(context.degraded, kRetryAfterMs));
  auto retry_number = to_number(&retry_value);
  if (!retry_number) {
    return std::unexpected(std::move(retry_number.error()));
  }
  std::optional<double> retry;
  if (std::isfinite(*retry_number) && *retry_number > 0) {
    // Math.round, then held between the bounds.
    retry = std::clamp(std::floor(*retry_number + 0.5), kMinRetryMs, kMaxRetryMs);
  }
  auto checked_time = date_parse_value(&*checked);
  if (!checked_time) {
    return std::unexpected(std::move(checked_time.error()));
  }

  JsObject record;
  record.set(kStatus, JsValue(kDegraded));
  record.set(kConnectionIdKey, or_null(context.connection_id));
  record.set(kCredentialRef, or_null(&context.credential_label));
  record.set(kCheckedAt, std::move(*checked));
  record.set(kLastReadyAt, or_null(&context.last_ready_at));
  const JsValue* resolution = heartbeat_resolution(&context.runtime_resolution);
  for (const RuntimeMember& m : kRuntimeMembers) {
    record.set(m.entry_key, or_null(member(resolution, m.resolution_key)));
  }
  const JsValue* message = member(context.degraded, kMessageKey);
  const JsValue reason_value(reason);
  auto cut = heartbeat_message(truthy(message) ? message : &reason_value);
  if (!cut) {
    return std::unexpected(std::move(cut.error()));
  }
  JsObject error;
  error.set(kCodeKey, reason_value);
  error.set(kMessageKey, std::move(*cut));
  if (retry) {
    error.set(kRetryAfterMs, JsValue(*retry));
    if (std::isfinite(*checked_time)) {
      auto at = iso_from_ms(*checked_time + *retry);
      if (!at) {
        return std::unexpected(std::move(at.error()));
      }
      error.set("retryAt", JsValue(std::move(*at)));
    }
  }
  record.set(kError, JsValue(std::move(error)));
  return JsValue(std::move(record));
}

std::expected<JsValue, LifecycleError> project_daemon_heartbeat_lifecycle(
    const HeartbeatLifecycleInput& input, double now_ms) {
  const JsValue* connection = optional_ptr(input.connection);
  const JsValue* lifecycle = optional_ptr(input.lifecycle);
  const JsValue* stored_id = member(connection, kConnectionIdKey);
  const JsValue* connection_id = truthy(stored_id) ? stored_id : member(connection, "id");
  auto label = provider_credential_ref_label(connection);
  if (!label) {
    return std::unexpected(std::move(label.error()));
  }

  const JsValue* stored_value = member(lifecycle, kCapabilityObservation);
  const JsValue stored = truthy(stored_value) ? *stored_value : JsValue(nullptr);
  auto observation = heartbeat_observation(&stored);
  if (!observation) {
    return std::unexpected(std::move(observation.error()));
  }
  JsObject fields;
  fields.set(kCapabilityObservation, *observation);
  fields.set(kCanonicalModelId, or_null(member(connection, kCanonicalModelId),
                                        member(&*observation, kCanonicalModelId)));
  fields.set(kCatalogTransportKey, or_null(member(connection, kCatalogTransportKey),
                                           member(&*observation, "transport")));
  const JsValue* resolved_runtime = optional_ptr(input.resolved_runtime);

  HeartbeatContext context;
  context.degraded = optional_ptr(input.degraded);
  context.unverified = optional_ptr(input.unverified);
  context.connection_id = connection_id;
  context.credential_label = *label;
  context.fields = JsValue(std::move(fields));
  context.last_ready_at = or_null(member(lifecycle, kLastReadyAt));
  context.runtime_resolution = or_null(member(resolved_runtime, kRuntimeResolution));

  if (truthy(context.degraded)) {
    auto degraded = provider_degraded_lifecycle(context, now_ms);
    if (!degraded) {
      return degraded;
    }
    if (auto assigned = assign(*degraded->get_if<JsObject>(), &context.fields); !assigned) {
      return std::unexpected(std::move(assigned.error()));
    }
    return degraded;
  }
  if (truthy(context.unverified)) {
    return heartbeat_unverified_entry(context, now_ms);
  }

  // Derived: judge the stored observation through the Enable derivation.
  const JsValue serving_model = or_null(member(connection, "selectedModel"),
                                        member(connection, "model"),
                                        member(&*observation, "requestedModelId"));
  JsObject working;
  if (lifecycle != nullptr) {
    auto spread = lifecycle->spread();
    if (!spread) {
      return std::unexpected(LifecycleError::not_decided_natively(spread.error()));
    }
    working = std::move(*spread);
  }
  const JsValue* authenticated_at = optional_ptr(input.authenticated_at);
  working.set(kCapabilityObservation, stored);
  working.set("authorityObservationAccepted",
              JsValue(is_true(member(lifecycle, "authorityObservationAccepted"))));
  working.set("heartbeatAuthenticated",
              JsValue(truthy(authenticated_at) ||
                      is_true(member(lifecycle, "heartbeatAuthenticated"))));
  working.set("lastHeartbeatAt",
              or_null(authenticated_at, member(lifecycle, "lastHeartbeatAt")));
  working.set("serving", JsValue(true));
  const JsValue working_value(std::move(working));
  const JsValue canonical = nullish(member(&context.fields, kCanonicalModelId));
  const JsValue transport_key = nullish(member(&context.fields, kCatalogTransportKey));

  DaemonEnableContext enable;
  enable.connection_id = connection_id;
  enable.observation = &*observation;
  enable.canonical_model_id = &canonical;
  enable.catalog_transport_key = &transport_key;
  enable.serving_model = &serving_model;
  enable.lifecycle = &working_value;
  enable.serving = true;
  auto derived = derive_daemon_enable_lifecycle(enable, now_ms);
  if (!derived) {
    return derived;
  }
  const bool schedulable = is_true(derived->prop("schedulable"));
  auto entry_spread = derived->prop(kLifecycleKey)->spread();
  if (!entry_spread) {
    return std::unexpected(LifecycleError::not_decided_natively(entry_spread.error()));
  }
  JsObject entry = std::move(*entry_spread);
  set_opt(entry, connection_id);
  entry.set(kCredentialRef, *label);
  if (auto assigned = assign(entry, &context.fields); !assigned) {
    return std::unexpected(std::move(assigned.error()));
  }
  auto checked = heartbeat_checked_at(member(lifecycle, kCheckedAt), now_ms);
  if (!checked) {
    return std::unexpected(std::move(checked.error()));
  }
  entry.set(kCheckedAt, std::move(*checked));
  entry.set(kLastReadyAt, schedulable ? or_null(member(lifecycle, kLastReadyAt),
                                                member(lifecycle, kCheckedAt))
                                      : JsValue(nullptr));
  const JsValue identity = daemon_heartbeat_runtime_identity(resolved_runtime);
  if (auto assigned = assign(entry, &identity); !assigned) {
    return std::unexpected(std::move(assigned.error()));
  }
  return JsValue(std::move(entry));
}

std::expected<std::optional<JsValue>, LifecycleError> heartbeat_provider_lifecycle(
    const HeartbeatLifecycleInput& input, double now_ms) {
  if (input.pinned) {
    const JsValue* pinned = member(&*input.pinned, kProviderLifecycleKey);
    return pinned != nullptr ? std::optional<JsValue>(*pinned) : std::nullopt;
  }
  if (!truthy(optional_ptr(input.connection))) {
    return std::optional<JsValue>(JsValue(nullptr));
  }
  auto entry = project_daemon_heartbeat_lifecycle(input, now_ms);
  if (!entry) {
    return std::unexpected(std::move(entry.error()));
  }
  return std::optional<JsValue>(std::move(*entry));
}

}  // namespace orrery_client::worker_daemon::lifecycle
