#include "orrery_client/worker_daemon/lifecycle/enable.hpp"

#include <array>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "base/js/string.hpp"
#include "base/url.hpp"
#include "orrery_client/worker_daemon/lifecycle/values.hpp"

namespace orrery_client::worker_daemon::lifecycle {
namespace {

using base::js::JsObject;
using base::js::JsValue;

constexpr std::string_view kSchemaKey = "schema";
constexpr std::string_view kRequestedModelIdKey = "requestedModelId";
constexpr std::string_view kResolvedModelIdKey = "resolvedModelId";
constexpr std::string_view kTransportKey = "transport";
constexpr std::string_view kHealthKey = "health";
constexpr std::string_view kObservedAtKey = "observedAt";
constexpr std::string_view kCanonicalModelIdKey = "canonicalModelId";
constexpr std::string_view kCatalogTransportKeyKey = "catalogTransportKey";
constexpr std::string_view kProviderIdKey = "providerId";
constexpr std::string_view kRuntimeEndpointKey = "runtimeEndpoint";
constexpr std::string_view kCapabilityObservationKey = "capabilityObservation";
constexpr std::string_view kStatusKey = "status";
constexpr std::string_view kErrorKey = "error";
constexpr std::string_view kLastReadyAtKey = "lastReadyAt";
constexpr std::string_view kCliSuffix = "_cli";
constexpr std::string_view kHttpsScheme = "https";

// Keys of the normalised observation after `schema`, each with how its value is read.
enum class ObservationField { ShortText, Purpose, Whole, Finite, IsoText };
struct ObservationKey {
  std::string_view key;
  ObservationField field;
};
constexpr std::array<ObservationKey, 24> kObservationKeys = {{
    {"deviceId", ObservationField::ShortText},
    {"workerResourceId", ObservationField::ShortText},
    {"catalogRevision", ObservationField::ShortText},
    {"pricingRevision", ObservationField::ShortText},
    {"providerId", ObservationField::ShortText},
    {"canonicalModelId", ObservationField::ShortText},
    {"transport", ObservationField::ShortText},
    {"binaryVersion", ObservationField::ShortText},
    {"adapterVersion", ObservationField::ShortText},
    {"runtimeIdentityDigest", ObservationField::ShortText},
    {"requestedModelId", ObservationField::ShortText},
    {"resolvedModelId", ObservationField::ShortText},
    {"credentialPurpose", ObservationField::Purpose},
    {"distributionMode", ObservationField::ShortText},
    {"quotaFreshness", ObservationField::ShortText},
    {"verifiedMaxConcurrentExecutions", ObservationField::Whole},
    {"currentInFlight", ObservationField::Whole},
    {"queueDepth", ObservationField::Whole},
    {"rpmObserved", ObservationField::Finite},
    {"tpmObserved", ObservationField::Finite},
    {"recent429Rate", ObservationField::Finite},
    {"latencyMs", ObservationField::Whole},
    {"health", ObservationField::ShortText},
    {"observedAt", ObservationField::IsoText},
}};
// The two keys after `observedAt`; `runtimeEndpoint` follows them when present.
constexpr std::array<ObservationKey, 2> kObservationTailKeys = {{
    {"ttlSeconds", ObservationField::Whole},
    {"signature", ObservationField::ShortText},
}};

// Fields that must carry an authority value, checked in this order.
constexpr std::array<std::string_view, 7> kAuthorityFields = {
    "catalogRevision", "pricingRevision", "providerId",      "canonicalModelId",
    "transport",       "requestedModelId", "resolvedModelId",
};

// A trimmed, non-empty string cut to 400 UTF-16 units and trimmed again; null otherwise.
std::expected<JsValue, LifecycleError> enable_short_text(const JsValue* value) {
  const std::string* str = value != nullptr ? value->get_if<std::string>() : nullptr;
  if (str == nullptr) {
    return JsValue(nullptr);
  }
  const std::string_view trimmed = base::js::js_trim(*str);
  if (trimmed.empty()) {
    return JsValue(nullptr);
  }
  auto cut = slice_units(trimmed, kShortTextUnits);
  if (!cut) {
    return std::unexpected(std::move(cut.error()));
  }
  const std::string_view again = base::js::js_trim(*cut);
  if (again.empty()) {
    return JsValue(nullptr);
  }
  return JsValue(again);
}

std::expected<JsValue, LifecycleError> enable_field_value(const JsValue* value,
                                                          ObservationField field) {
  const double* number = value != nullptr ? value->get_if<double>() : nullptr;
  switch (field) {
    case ObservationField::ShortText:
      return enable_short_text(value);
    case ObservationField::Purpose:
      if (is_text(value, "share") || is_text(value, "self")) {
        return *value;
      }
      return JsValue(nullptr);
    case ObservationField::Whole:
      if (number != nullptr && std::isfinite(*number) && std::trunc(*number) == *number) {
        return *value;
      }
      return JsValue(nullptr);
    case ObservationField::Finite:
      if (number != nullptr && std::isfinite(*number)) {
        return *value;
      }
      return JsValue(nullptr);
    case ObservationField::IsoText: {
      auto text_value = enable_short_text(value);
      if (!text_value) {
        return text_value;
      }
      const std::string* str = text_value->get_if<std::string>();
      return str != nullptr && iso_shaped(*str) ? std::move(*text_value) : JsValue(nullptr);
    }
  }
  return JsValue(nullptr);
}

// The serialised HTTPS address of a runtime endpoint, or the thrown refusal.
std::expected<JsValue, LifecycleError> enable_runtime_endpoint(const JsValue& value) {
  auto written = js_string(&value);
  if (!written) {
    return std::unexpected(std::move(written.error()));
  }
  auto url = base::url::parse(*written);
  if (!url) {
    return std::unexpected(LifecycleError::thrown(kInvalidUrl));
  }
  const bool plain = url->scheme == kHttpsScheme && url->username.empty() &&
                     url->password.empty() && (!url->query || url->query->empty()) &&
                     (!url->fragment || url->fragment->empty());
  if (!plain) {
    return std::unexpected(LifecycleError::thrown(kEndpointNotPublicHttps));
  }
  return JsValue(base::url::href(*url));
}

std::string enable_quoted(std::string_view text) {
  return fmt::format("\"{}\"", text);
}

// The pinned-value comparison of the exact probe: the problem text, or nothing.
std::expected<std::optional<std::string>, LifecycleError> enable_pin_problem(
    const JsValue* lifecycle,
    const JsValue* observation,
    std::string_view pin_key,
    std::string_view observed_key,
    std::string_view missing_text,
    std::string_view mismatch_prefix) {
  const std::optional<std::string> pinned = text(member(lifecycle, pin_key));
  if (!pinned) {
    return std::optional<std::string>();
  }
  const JsValue* observed = member(observation, observed_key);
  if (!text(observed)) {
    return std::optional<std::string>(missing_text);
  }
  // The raw observed text against the trimmed pin: surrounding spaces are a mismatch.
  if (*observed->get_if<std::string>() == *pinned) {
    return std::optional<std::string>();
  }
  auto shown = js_string(observed);
  if (!shown) {
    return std::unexpected(std::move(shown.error()));
  }
  return std::optional<std::string>(
      fmt::format("{}{}{}{}", mismatch_prefix, enable_quoted(*shown), kButPinnedTo, enable_quoted(*pinned)));
}

}  // namespace

std::expected<std::optional<JsValue>, LifecycleError> normalize_observation(const JsValue* value) {
  if (value == nullptr || !value->is<JsObject>()) {
    return std::optional<JsValue>();
  }
  JsObject out;
  out.set(kSchemaKey, JsValue(kObservationSchema));
  auto add = [&](const ObservationKey& key) -> std::expected<void, LifecycleError> {
    auto field = enable_field_value(value->prop(key.key), key.field);
    if (!field) {
      return std::unexpected(std::move(field.error()));
    }
    out.set(key.key, std::move(*field));
    return {};
  };
  for (const ObservationKey& key : kObservationKeys) {
    if (auto added = add(key); !added) {
      return std::unexpected(std::move(added.error()));
    }
  }
  for (const ObservationKey& key : kObservationTailKeys) {
    if (auto added = add(key); !added) {
      return std::unexpected(std::move(added.error()));
    }
  }
  const JsValue* endpoint = value->prop(kRuntimeEndpointKey);
  if (endpoint != nullptr && !endpoint->is<std::nullptr_t>()) {
    auto address = enable_runtime_endpoint(*endpoint);
    if (!address) {
      return std::unexpected(std::move(address.error()));
    }
    out.set(kRuntimeEndpointKey, std::move(*address));
  }
  return std::optional<JsValue>(JsValue(std::move(out)));
}

std::expected<bool, LifecycleError> report_matches(const JsValue* observation) {
  const std::optional<std::string> requested = text(member(observation, kRequestedModelIdKey));
  if (!requested) {
    return false;
  }
  const JsValue* resolved = member(observation, kResolvedModelIdKey);
  if (resolved == nullptr) {
    return false;
  }
  if (const std::string* str = resolved->get_if<std::string>()) {
    return *str == *requested;
  }
  const JsValue* transport = member(observation, kTransportKey);
  if (resolved->is<std::nullptr_t>() && truthy(transport)) {
    auto written = js_string(transport);
    if (!written) {
      return std::unexpected(std::move(written.error()));
    }
    return written->ends_with(kCliSuffix);
  }
  return false;
}

std::expected<std::string, LifecycleError> probe_resolved(const JsValue* observation) {
  auto resolved = js_string(member(observation, kResolvedModelIdKey));
  if (!resolved) {
    return std::unexpected(std::move(resolved.error()));
  }
  auto requested = js_string(member(observation, kRequestedModelIdKey));
  if (!requested) {
    return std::unexpected(std::move(requested.error()));
  }
  return fmt::format("{}{}{}{}", kProbeResolvedPrefix, enable_quoted(*resolved), kForRequested,
                     enable_quoted(*requested));
}

std::expected<std::string, LifecycleError> observed_health(const JsValue* observation) {
  const JsValue* health = member(observation, kHealthKey);
  if (health == nullptr || health->is<std::nullptr_t>()) {
    return fmt::format("{}{}", kObservedHealthPrefix, kUnstated);
  }
  auto written = js_string(health);
  if (!written) {
    return std::unexpected(std::move(written.error()));
  }
  return fmt::format("{}{}", kObservedHealthPrefix, *written);
}

std::expected<std::optional<std::string>, LifecycleError> observation_verdict(
    const JsValue* observation) {
  using Problem = std::optional<std::string>;
  if (observation == nullptr || !observation->is<JsObject>()) {
    return Problem(kNoObservationRecorded);
  }
  if (!is_text(observation->prop(kSchemaKey), kObservationSchema)) {
    return Problem(kSchemaNotRecognised);
  }
  auto matches = report_matches(observation);
  if (!matches) {
    return std::unexpected(std::move(matches.error()));
  }
  for (std::string_view field : kAuthorityFields) {
    if (field == kResolvedModelIdKey && *matches) {
      continue;
    }
    if (!text(observation->prop(field))) {
      return Problem(fmt::format("{}{}", kMissingAuthorityField, enable_quoted(field)));
    }
  }
  if (!*matches) {
    auto problem = probe_resolved(observation);
    if (!problem) {
      return std::unexpected(std::move(problem.error()));
    }
    return Problem(std::move(*problem));
  }
  if (is_text(observation->prop(kHealthKey), kReady)) {
    const std::string* at = observation->prop(kObservedAtKey) != nullptr
                                ? observation->prop(kObservedAtKey)->get_if<std::string>()
                                : nullptr;
    if (at == nullptr || !iso_shaped(*at)) {
      return Problem(kNoValidIsoObservedAt);
    }
    auto parsed = date_parse_text(*at);
    if (!parsed) {
      return std::unexpected(std::move(parsed.error()));
    }
    if (!std::isfinite(*parsed)) {
      return Problem(kObservedAtNotParseable);
    }
    return Problem();
  }
  auto problem = observed_health(observation);
  if (!problem) {
    return std::unexpected(std::move(problem.error()));
  }
  return Problem(std::move(*problem));
}

StrictIdentity strict_identity(const JsValue* lifecycle) {
  const JsValue* stored = member(lifecycle, kCapabilityObservationKey);
  const JsValue* observation = truthy(stored) ? stored : nullptr;
  StrictIdentity identity;
  identity.model = text(member(lifecycle, kCanonicalModelIdKey));
  if (!identity.model) {
    identity.model = text(member(observation, kCanonicalModelIdKey));
  }
  identity.transport = text(member(lifecycle, kCatalogTransportKeyKey));
  if (!identity.transport) {
    identity.transport = text(member(observation, kTransportKey));
  }
  identity.any = identity.model || identity.transport || observation != nullptr;
  return identity;
}

std::expected<std::optional<std::string>, LifecycleError> exact_probe(const JsValue* lifecycle) {
  using Problem = std::optional<std::string>;
  if (!strict_identity(lifecycle).any) {
    return Problem();
  }
  const JsValue* observation = member(lifecycle, kCapabilityObservationKey);
  if (observation == nullptr || !observation->is<JsObject>()) {
    return Problem(kNoObservationRecorded);
  }
  if (!text(observation->prop(kRequestedModelIdKey))) {
    return Problem(kNoRequestedModelId);
  }
  auto matches = report_matches(observation);
  if (!matches) {
    return std::unexpected(std::move(matches.error()));
  }
  if (!*matches) {
    auto problem = probe_resolved(observation);
    if (!problem) {
      return std::unexpected(std::move(problem.error()));
    }
    return Problem(std::move(*problem));
  }
  if (!is_text(observation->prop(kHealthKey), kReady)) {
    auto problem = observed_health(observation);
    if (!problem) {
      return std::unexpected(std::move(problem.error()));
    }
    return Problem(std::move(*problem));
  }
  auto model = enable_pin_problem(lifecycle, observation, kCanonicalModelIdKey,
                                  kCanonicalModelIdKey, kNoCanonicalModelId,
                                  kObservationIsForCanonicalModel);
  if (!model || *model) {
    return model;
  }
  auto transport = enable_pin_problem(lifecycle, observation, kCatalogTransportKeyKey,
                                      kTransportKey, kNoTransport, kObservationIsForTransport);
  if (!transport || *transport) {
    return transport;
  }
  if (!text(observation->prop(kProviderIdKey))) {
    return Problem(kNoProviderId);
  }
  return Problem();
}

std::expected<JsValue, LifecycleError> project_verification(const JsValue& lifecycle) {
  if (!lifecycle.is<JsObject>() || !is_text(lifecycle.prop(kStatusKey), kReady)) {
    return lifecycle;
  }
  auto problem = exact_probe(&lifecycle);
  if (!problem) {
    return std::unexpected(std::move(problem.error()));
  }
  if (!*problem) {
    return lifecycle;
  }
  auto error = unverified_error(kCatalogProbeUnverifiedCode, **problem);
  if (!error) {
    return std::unexpected(std::move(error.error()));
  }
  JsObject projected = *lifecycle.get_if<JsObject>();
  projected.set(kStatusKey, JsValue(kInstalledButUnverified));
  projected.set(kErrorKey, std::move(*error));
  return JsValue(std::move(projected));
}

std::expected<JsValue, LifecycleError> derive_daemon_enable_lifecycle(
    const DaemonEnableContext& context, double now_ms) {
  // The working lifecycle counts only as an array or an object.
  const JsValue* lifecycle = is_composite(context.lifecycle) ? context.lifecycle : nullptr;
  const JsValue observation =
      or_null(member(lifecycle, kCapabilityObservationKey), context.observation);
  const JsValue canonical =
      or_null(context.canonical_model_id, member(lifecycle, kCanonicalModelIdKey));
  const JsValue transport_key =
      or_null(context.catalog_transport_key, member(lifecycle, kCatalogTransportKeyKey));
  const bool accepted = is_true(member(lifecycle, "authorityObservationAccepted"));
  const bool serving = context.serving || is_true(member(lifecycle, "serving"));
  const bool authenticated = is_true(member(lifecycle, "heartbeatAuthenticated"));
  const JsValue last_heartbeat = or_null(member(lifecycle, "lastHeartbeatAt"));

  JsObject record;
  record.set(kStatusKey, JsValue(kReady));
  record.set(kConnectionIdKey, or_null(context.connection_id));
  record.set(kCanonicalModelIdKey,
             or_null(&canonical, member(&observation, kCanonicalModelIdKey)));
  record.set(kCatalogTransportKeyKey,
             or_null(&transport_key, member(&observation, kTransportKey)));
  record.set(kCapabilityObservationKey,
             is_composite(&observation) ? observation : JsValue(nullptr));
  record.set(kErrorKey, JsValue(nullptr));
  const JsValue record_value(std::move(record));

  auto projected = project_verification(record_value);
  if (!projected) {
    return std::unexpected(std::move(projected.error()));
  }
  const StrictIdentity identity = strict_identity(&record_value);
  auto probe_problem = exact_probe(&*projected);
  if (!probe_problem) {
    return std::unexpected(std::move(probe_problem.error()));
  }
  auto verdict_problem = observation_verdict(&observation);
  if (!verdict_problem) {
    return std::unexpected(std::move(verdict_problem.error()));
  }
  const JsValue serving_or_text = or_text(context.serving_model);
  auto serving_written = js_string(&serving_or_text);
  if (!serving_written) {
    return std::unexpected(std::move(serving_written.error()));
  }
  const std::string_view serving_text = base::js::js_trim(*serving_written);
  const JsValue* requested_value = member(&observation, kRequestedModelIdKey);
  const std::string* requested_str =
      requested_value != nullptr ? requested_value->get_if<std::string>() : nullptr;
  const std::string_view requested =
      requested_str != nullptr ? base::js::js_trim(*requested_str) : std::string_view();
  const bool serving_matches = serving_text.empty() || serving_text == requested;
  auto matches = report_matches(&observation);
  if (!matches) {
    return std::unexpected(std::move(matches.error()));
  }
  bool fresh = false;
  if (authenticated) {
    auto is_fresh = heartbeat_fresh(&last_heartbeat, now_ms);
    if (!is_fresh) {
      return std::unexpected(std::move(is_fresh.error()));
    }
    fresh = *is_fresh;
  }

  const JsValue* projected_message = member(member(&*projected, kErrorKey), kMessageKey);
  const JsValue unverified_reason =
      truthy(projected_message) ? *projected_message : JsValue(kCatalogProbeUnverified);
  const bool clean = is_text(projected->prop(kStatusKey), kReady) && !*probe_problem &&
                     !*verdict_problem && *matches;
  JsValue reason;
  bool heartbeat_only = false;
  if (!identity.any) {
    reason = JsValue(kNoStrictIdentity);
  } else if (clean) {
    if (serving_matches && accepted && fresh && serving) {
      JsObject ready;
      ready.set(kLifecycleKey, std::move(*projected));
      ready.set("schedulable", JsValue(true));
      ready.set("providerReady", JsValue(true));
      ready.set("state", JsValue(kReadyReporting));
      ready.set("reason", JsValue(nullptr));
      return JsValue(std::move(ready));
    }
    heartbeat_only = serving_matches && accepted && serving;
    reason = unverified_reason;
  } else if (*verdict_problem) {
    reason = JsValue(**verdict_problem);
  } else if (*probe_problem) {
    reason = JsValue(**probe_problem);
  } else if (*matches) {
    reason = unverified_reason;
  } else {
    reason = JsValue(kNoExactModelIdentity);
  }

  auto reason_text = js_string(&reason);
  if (!reason_text) {
    return std::unexpected(std::move(reason_text.error()));
  }
  auto error = unverified_error(
      heartbeat_only ? kProviderInstalledButUnverifiedCode : kCatalogProbeUnverifiedCode,
      *reason_text);
  if (!error) {
    return std::unexpected(std::move(error.error()));
  }
  auto spread = projected->spread();
  if (!spread) {
    return std::unexpected(LifecycleError::not_decided_natively(spread.error()));
  }
  spread->set(kStatusKey, JsValue(kInstalledButUnverified));
  spread->set(kLastReadyAtKey, JsValue(nullptr));
  spread->set(kErrorKey, std::move(*error));
  JsObject result;
  result.set(kLifecycleKey, JsValue(std::move(*spread)));
  result.set("schedulable", JsValue(false));
  result.set("providerReady", JsValue(false));
  result.set("state", JsValue(kInstalledButUnverified));
  result.set("reason", std::move(reason));
  return JsValue(std::move(result));
}

}  // namespace orrery_client::worker_daemon::lifecycle
