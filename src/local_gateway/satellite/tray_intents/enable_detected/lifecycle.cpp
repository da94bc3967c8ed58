#include "local_gateway/satellite/tray_intents/enable_detected/lifecycle.hpp"

#include <array>
#include <cmath>
#include <utility>

#include "base/js/date.hpp"
#include "base/js/string.hpp"
#include "base/js/utf8.hpp"
#include "base/url.hpp"
#include "orrery_protocol/receipt/ordered_json.hpp"

namespace local_gateway::satellite::tray_intents::enable_detected::lifecycle {
namespace {

using base::js::JsObject;
using base::js::JsValue;

constexpr std::size_t kTextUnits = 400;
constexpr std::string_view kProviderLifecycle = "providerLifecycle";
constexpr std::string_view kObservation = "capabilityObservation";
constexpr std::string_view kSignature = "signature";
constexpr std::string_view kStatus = "status";
constexpr std::string_view kAccepted = "authorityObservationAccepted";
constexpr std::string_view kConnectionId = "connectionId";
constexpr std::string_view kLastHeartbeatAt = "lastHeartbeatAt";
constexpr std::string_view kHeartbeatAuthenticated = "heartbeatAuthenticated";
constexpr std::string_view kCanonicalModelId = "canonicalModelId";
constexpr std::string_view kCatalogTransportKey = "catalogTransportKey";
constexpr std::string_view kDeviceId = "deviceId";
constexpr std::string_view kWorkerResourceId = "workerResourceId";

enum class Rule { Text, Purpose, Integer, Finite, Instant };
struct Member {
  std::string_view key;
  Rule rule;
};
constexpr std::array<Member, 26> kMembers = {{
    {"deviceId", Rule::Text},
    {"workerResourceId", Rule::Text},
    {"catalogRevision", Rule::Text},
    {"pricingRevision", Rule::Text},
    {"providerId", Rule::Text},
    {"canonicalModelId", Rule::Text},
    {"transport", Rule::Text},
    {"binaryVersion", Rule::Text},
    {"adapterVersion", Rule::Text},
    {"runtimeIdentityDigest", Rule::Text},
    {"requestedModelId", Rule::Text},
    {"resolvedModelId", Rule::Text},
    {"credentialPurpose", Rule::Purpose},
    {"entitlementState", Rule::Text},
    {"quotaFreshness", Rule::Text},
    {"verifiedMaxConcurrentExecutions", Rule::Integer},
    {"currentInFlight", Rule::Integer},
    {"queueDepth", Rule::Integer},
    {"rpmObserved", Rule::Finite},
    {"tpmObserved", Rule::Finite},
    {"recent429Rate", Rule::Finite},
    {"latencyMs", Rule::Integer},
    {"health", Rule::Text},
    {"observedAt", Rule::Instant},
    {"ttlSeconds", Rule::Integer},
    {"signature", Rule::Text},
}};
// Members a statement blanks: they change with every probe.
constexpr std::array<std::string_view, 5> kBlanked = {
    "signature", "verifiedMaxConcurrentExecutions", "observedAt", "quotaFreshness", "latencyMs"};
// Statuses through which an accepted observation is carried over.
constexpr std::array<std::string_view, 3> kCarriedStatuses = {"ready", "installed_but_unverified",
                                                               "checking"};

const JsValue* get(const JsValue* value, std::string_view key) {
  return value != nullptr ? value->prop(key) : nullptr;
}

bool truthy_value(const JsValue* value) {
  return value != nullptr && value->truthy();
}

bool is_word(const JsValue* value, std::string_view word) {
  const std::string* str = value != nullptr ? value->get_if<std::string>() : nullptr;
  return str != nullptr && *str == word;
}

bool exactly_true(const JsValue* value) {
  const bool* flag = value != nullptr ? value->get_if<bool>() : nullptr;
  return flag != nullptr && *flag;
}

// JavaScript ===, an absent value standing for undefined; arrays and objects never equal.
bool same(const JsValue* a, const JsValue* b) {
  if (a == nullptr || b == nullptr) {
    return a == nullptr && b == nullptr;
  }
  if (a->is<base::js::JsArray>() || a->is<JsObject>()) {
    return false;
  }
  return a->eq(*b);
}

// The first truthy of the values, as a copy; null when none is.
JsValue first_truthy(std::initializer_list<const JsValue*> values) {
  for (const JsValue* value : values) {
    if (truthy_value(value)) {
      return *value;
    }
  }
  return JsValue(nullptr);
}

// String(v).trim() of a truthy value; the empty text otherwise.
std::string string_trim(const JsValue* value) {
  if (!truthy_value(value)) {
    return {};
  }
  return std::string(base::js::js_trim(value->to_js_string()));
}

std::expected<JsValue, std::string> text_rule(const JsValue* value) {
  const std::string* str = value != nullptr ? value->get_if<std::string>() : nullptr;
  if (str == nullptr) {
    return JsValue(nullptr);
  }
  const std::string_view trimmed = base::js::js_trim(*str);
  if (trimmed.empty()) {
    return JsValue(nullptr);
  }
  std::string_view kept = trimmed;
  std::string cut;
  if (base::js::utf16_length(trimmed) > kTextUnits) {
    cut = base::js::js_slice_utf16(trimmed, kTextUnits);
    if (base::js::utf16_length(cut) != kTextUnits) {
      return std::unexpected(std::string(kObservationSurrogateCut));
    }
    kept = cut;
  }
  const std::string_view again = base::js::js_trim(kept);
  return again.empty() ? JsValue(nullptr) : JsValue(again);
}

std::expected<JsValue, std::string> member_value(const JsValue* value, Rule rule) {
  const double* number = value != nullptr ? value->get_if<double>() : nullptr;
  switch (rule) {
    case Rule::Text:
      return text_rule(value);
    case Rule::Purpose:
      return is_word(value, "self") || is_word(value, "share") ? *value : JsValue(nullptr);
    case Rule::Integer:
      return number != nullptr && std::isfinite(*number) && std::trunc(*number) == *number
                 ? *value
                 : JsValue(nullptr);
    case Rule::Finite:
      return number != nullptr && std::isfinite(*number) ? *value : JsValue(nullptr);
    case Rule::Instant: {
      auto text = text_rule(value);
      if (!text) {
        return text;
      }
      const std::string* str = text->get_if<std::string>();
      return str != nullptr && base::js::iso_z_shaped(*str) ? std::move(*text) : JsValue(nullptr);
    }
  }
  return JsValue(nullptr);
}

// The endpoint rule: nothing for a missing or null member, else the href or a refusal.
std::expected<std::optional<JsValue>, std::string> endpoint_rule(const JsValue* value) {
  if (value == nullptr || value->is<std::nullptr_t>()) {
    return std::optional<JsValue>();
  }
  const std::string* str = value->get_if<std::string>();
  if (str == nullptr) {
    return std::unexpected(std::string(kEndpointInvalidUrl));
  }
  auto url = base::url::parse(*str);
  if (!url) {
    return std::unexpected(std::string(kEndpointInvalidUrl));
  }
  if (url->scheme != "https" || !url->username.empty() || !url->password.empty() ||
      (url->query && !url->query->empty()) || (url->fragment && !url->fragment->empty())) {
    return std::unexpected(std::string(kEndpointNotPublicHttps));
  }
  return std::optional<JsValue>(JsValue(base::url::href(*url)));
}

// Whether any number of the value is a negative zero, which the canonical writer refuses.
bool holds_negative_zero(const JsValue& value) {
  if (const double* number = value.get_if<double>()) {
    return *number == 0 && std::signbit(*number);
  }
  if (const JsObject* object = value.get_if<JsObject>()) {
    for (const auto& entry : object->entries) {
      if (holds_negative_zero(entry.value)) {
        return true;
      }
    }
  }
  return false;
}

// Sets `key` to the first truthy of the target's own value and `pin`.
void pin_one(JsObject& object, std::string_view key, const std::optional<std::string>& pin) {
  if (!pin) {
    return;
  }
  const JsValue* current = object.get(key);
  object.set(key, truthy_value(current) ? *current : JsValue(*pin));
}

void pin(JsObject& object,
         const std::optional<std::string>& model,
         const std::optional<std::string>& transport) {
  pin_one(object, kCanonicalModelId, model);
  pin_one(object, kCatalogTransportKey, transport);
}

// Whether the stored statement exists and equals the incoming or the adopted one.
bool statement_matches(const std::optional<std::string>& stored,
                       const std::optional<std::string>& incoming,
                       const std::optional<std::string>& adopted) {
  if (!stored) {
    return false;
  }
  return (incoming && *incoming == *stored) || (adopted && *adopted == *stored);
}

}  // namespace

std::expected<std::optional<JsValue>, std::string> normalize_observation(const JsValue* value) {
  if (value == nullptr || !value->is<JsObject>()) {
    return std::optional<JsValue>();
  }
  auto endpoint = endpoint_rule(value->prop("runtimeEndpoint"));
  if (!endpoint) {
    return std::unexpected(std::move(endpoint.error()));
  }
  JsObject out;
  out.set("schema", JsValue(kObservationSchema));
  for (const Member& m : kMembers) {
    auto field = member_value(value->prop(m.key), m.rule);
    if (!field) {
      return std::unexpected(std::move(field.error()));
    }
    out.set(m.key, std::move(*field));
  }
  if (*endpoint) {
    out.set("runtimeEndpoint", std::move(**endpoint));
  }
  return std::optional<JsValue>(JsValue(std::move(out)));
}

std::expected<std::optional<std::string>, std::string> statement(const JsValue* value) {
  auto normalised = normalize_observation(value);
  if (!normalised) {
    return std::unexpected(std::move(normalised.error()));
  }
  if (!*normalised) {
    return std::optional<std::string>();
  }
  JsObject* object = (*normalised)->get_if<JsObject>();
  for (std::string_view key : kBlanked) {
    object->set(key, JsValue(nullptr));
  }
  if (holds_negative_zero(**normalised)) {
    return std::optional<std::string>();
  }
  std::string out;
  orrery_protocol::receipt::ordered_json::OrderedJson::write_json(**normalised, out, true);
  return std::optional<std::string>(std::move(out));
}

std::expected<void, std::string> merge_lifecycle(JsObject& target,
                                                 const JsValue* device_id_value,
                                                 const JsObject& incoming_object,
                                                 std::string_view now) {
  const JsValue incoming(incoming_object);
  const JsValue* stored_member = target.get(kProviderLifecycle);
  const JsValue stored = truthy_value(stored_member) ? *stored_member : JsValue(JsObject{});
  const JsValue* stored_observation = get(&stored, kObservation);
  const JsValue* incoming_observation = get(&incoming, kObservation);

  auto stored_statement = statement(stored_observation);
  if (!stored_statement) {
    return std::unexpected(std::move(stored_statement.error()));
  }
  auto incoming_statement = statement(incoming_observation);
  if (!incoming_statement) {
    return std::unexpected(std::move(incoming_statement.error()));
  }
  const std::string device_id = string_trim(device_id_value);
  const JsValue resource_value = first_truthy({target.get("nodeId"), target.get(kWorkerResourceId)});
  const std::string resource_id = string_trim(&resource_value);

  std::optional<std::string> adopted_statement;
  const JsValue device_text(device_id), resource_text(resource_id);
  auto absent_null_or = [](const JsValue* value, const JsValue& want) {
    return value == nullptr || value->is<std::nullptr_t>() || same(value, &want);
  };
  const bool adopt = truthy_value(stored_observation) && truthy_value(incoming_observation) &&
                     !device_id.empty() && !resource_id.empty() &&
                     same(get(stored_observation, kDeviceId), &device_text) &&
                     same(get(stored_observation, kWorkerResourceId), &resource_text) &&
                     absent_null_or(get(incoming_observation, kDeviceId), device_text) &&
                     absent_null_or(get(incoming_observation, kWorkerResourceId), resource_text);
  if (adopt) {
    if (!incoming_observation->is<JsObject>()) {
      return std::unexpected(std::string(kIncomingNotObject));
    }
    JsObject copy = *incoming_observation->get_if<JsObject>();
    copy.set(kDeviceId, device_text);
    copy.set(kWorkerResourceId, resource_text);
    const JsValue copy_value(std::move(copy));
    auto adopted = statement(&copy_value);
    if (!adopted) {
      return std::unexpected(std::move(adopted.error()));
    }
    adopted_statement = std::move(*adopted);
  }

  bool carried_status = false;
  for (std::string_view status : kCarriedStatuses) {
    carried_status = carried_status || is_word(get(&incoming, kStatus), status);
  }
  const JsValue* stored_connection = get(&stored, kConnectionId);
  const bool carry =
      is_word(get(&stored, kStatus), "ready") && exactly_true(get(&stored, kAccepted)) &&
      stored_observation != nullptr && stored_observation->is<JsObject>() &&
      truthy_value(get(stored_observation, kSignature)) && carried_status &&
      !truthy_value(get(incoming_observation, kSignature)) && truthy_value(stored_connection) &&
      same(get(&incoming, kConnectionId), stored_connection) &&
      statement_matches(*stored_statement, *incoming_statement, adopted_statement);

  JsValue base_value = incoming;
  if (carry) {
    JsObject copy = *stored.get_if<JsObject>();
    copy.set(kLastHeartbeatAt,
             first_truthy({get(&incoming, kLastHeartbeatAt), get(&stored, kLastHeartbeatAt)}));
    copy.set(kHeartbeatAuthenticated,
             JsValue(exactly_true(get(&incoming, kHeartbeatAuthenticated)) ||
                     exactly_true(get(&stored, kHeartbeatAuthenticated))));
    base_value = JsValue(std::move(copy));
  }
  const JsValue* base = &base_value;
  const JsValue* base_observation = get(base, kObservation);

  const JsValue* stored_signature =
      stored_observation != nullptr && stored_observation->is<JsObject>()
          ? get(stored_observation, kSignature)
          : nullptr;
  const JsValue* base_signature = base_observation != nullptr && base_observation->is<JsObject>()
                                      ? get(base_observation, kSignature)
                                      : nullptr;
  const bool same_signature = truthy_value(stored_signature) && truthy_value(base_signature) &&
                              same(stored_signature, base_signature);
  const bool accepted = exactly_true(get(base, kAccepted)) ||
                        (same_signature && exactly_true(get(&stored, kAccepted)));

  const JsValue* stored_obs_object =
      stored_observation != nullptr && stored_observation->is<JsObject>() ? stored_observation
                                                                          : nullptr;
  const JsValue* base_obs_object =
      base_observation != nullptr && base_observation->is<JsObject>() ? base_observation : nullptr;
  JsObject record;
  JsValue status = first_truthy({get(base, kStatus), get(&stored, kStatus)});
  record.set(kStatus, status.is<std::nullptr_t>() ? JsValue("disabled") : std::move(status));
  const JsValue* checked = get(base, "checkedAt");
  record.set("checkedAt", truthy_value(checked) ? *checked : JsValue(now));
  record.set(kConnectionId, first_truthy({get(base, kConnectionId), stored_connection,
                                          target.get(kConnectionId)}));
  record.set("credentialRef", first_truthy({get(base, "credentialRef"),
                                            get(&stored, "credentialRef"),
                                            target.get("credentialRef")}));
  record.set(kCanonicalModelId,
             first_truthy({get(base, kCanonicalModelId), get(&stored, kCanonicalModelId),
                           get(base_obs_object, kCanonicalModelId),
                           get(stored_obs_object, kCanonicalModelId)}));
  record.set(kCatalogTransportKey,
             first_truthy({get(base, kCatalogTransportKey), get(&stored, kCatalogTransportKey),
                           get(base_obs_object, "transport"),
                           get(stored_obs_object, "transport")}));
  record.set("lastReadyAt", first_truthy({get(base, "lastReadyAt"), get(&stored, "lastReadyAt")}));
  record.set(kLastHeartbeatAt,
             first_truthy({get(base, kLastHeartbeatAt), get(&stored, kLastHeartbeatAt)}));
  record.set(kHeartbeatAuthenticated,
             JsValue(exactly_true(get(base, kHeartbeatAuthenticated)) ||
                     exactly_true(get(&stored, kHeartbeatAuthenticated))));
  record.set(kAccepted, JsValue(accepted));
  record.set(kObservation, first_truthy({base_observation, stored_observation}));
  const JsValue* error = get(base, "error");
  record.set("error", truthy_value(error) ? *error : JsValue(nullptr));

  const JsValue* record_observation = record.get(kObservation);
  const JsValue* record_obs_object =
      record_observation->is<JsObject>() ? record_observation : nullptr;
  const JsValue canonical_pin = first_truthy(
      {record.get(kCanonicalModelId), get(record_obs_object, kCanonicalModelId)});
  const JsValue transport_pin =
      first_truthy({record.get(kCatalogTransportKey), get(record_obs_object, "transport")});

  target.set(kProviderLifecycle, JsValue(std::move(record)));
  const JsValue* incoming_heartbeat = get(&incoming, kLastHeartbeatAt);
  if (truthy_value(incoming_heartbeat)) {
    target.set(kLastHeartbeatAt, *incoming_heartbeat);
  }
  if (exactly_true(get(&incoming, kHeartbeatAuthenticated))) {
    target.set(kHeartbeatAuthenticated, JsValue(true));
  }
  if (!accepted) {
    target.remove(kAccepted);
    return {};
  }
  target.set(kAccepted, JsValue(true));
  auto pin_text = [](const JsValue& value) -> std::optional<std::string> {
    std::string trimmed = string_trim(&value);
    return trimmed.empty() ? std::nullopt : std::optional<std::string>(std::move(trimmed));
  };
  const std::optional<std::string> model = pin_text(canonical_pin);
  const std::optional<std::string> transport = pin_text(transport_pin);
  if (model || transport) {
    pin(target, model, transport);
    if (const JsValue* connection = target.get("connection");
        connection != nullptr && connection->is<JsObject>()) {
      JsObject copy = *connection->get_if<JsObject>();
      pin(copy, model, transport);
      target.set("connection", JsValue(std::move(copy)));
    }
  }
  return {};
}

}  // namespace local_gateway::satellite::tray_intents::enable_detected::lifecycle
