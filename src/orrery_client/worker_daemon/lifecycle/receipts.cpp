#include "orrery_client/worker_daemon/lifecycle/receipts.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "base/js/utf8.hpp"
#include "orrery_client/worker_daemon/lifecycle/enable.hpp"
#include "orrery_client/worker_daemon/lifecycle/heartbeat.hpp"
#include "orrery_client/worker_daemon/lifecycle/values.hpp"
#include "orrery_protocol/receipt/ordered_json.hpp"

namespace orrery_client::worker_daemon::lifecycle {
namespace {

using base::js::JsArray;
using base::js::JsObject;
using base::js::JsValue;
using orrery_protocol::receipt::ordered_json::OrderedJson;

constexpr std::string_view kStatusMember = "status";
constexpr std::string_view kAcceptedMember = "authorityObservationAccepted";
constexpr std::string_view kObservationMember = "capabilityObservation";
constexpr std::string_view kSignatureMember = "signature";
constexpr std::string_view kCheckedAtMember = "checkedAt";
constexpr std::string_view kLastReadyAtMember = "lastReadyAt";
constexpr std::string_view kLastHeartbeatAtMember = "lastHeartbeatAt";
constexpr std::string_view kHeartbeatAuthenticatedMember = "heartbeatAuthenticated";

// Identity fields whose drift between the two observations calls for a repair.
constexpr std::array<std::string_view, 5> kDriftFields = {
    "canonicalModelId", "transport", "runtimeIdentityDigest", "requestedModelId",
    "workerResourceId"};
// Fields a public projection of an observation leaves out.
constexpr std::array<std::string_view, 3> kPublicOmissions = {"deviceId", "workerResourceId",
                                                              "latencyMs"};

// Whether the observation's signature has a non-blank text.
bool receipt_signed(const JsValue* observation) {
  return text(member(observation, kSignatureMember)).has_value();
}

// Present and not null.
bool receipt_present(const JsValue* value) {
  return value != nullptr && !value->is<std::nullptr_t>();
}

// Refuses the first non-finite number or negative zero, keys visited in canonical order.
std::expected<void, LifecycleError> receipt_check_numbers(const JsValue& value) {
  if (const double* number = value.get_if<double>()) {
    if (!std::isfinite(*number)) {
      return std::unexpected(LifecycleError::thrown(kCanonicalNonFinite));
    }
    if (*number == 0 && std::signbit(*number)) {
      return std::unexpected(LifecycleError::thrown(kCanonicalNegativeZero));
    }
    return {};
  }
  if (const JsArray* array = value.get_if<JsArray>()) {
    for (const JsValue& element : *array) {
      if (auto checked = receipt_check_numbers(element); !checked) {
        return checked;
      }
    }
    return {};
  }
  if (const JsObject* object = value.get_if<JsObject>()) {
    std::vector<const base::js::JsEntry*> sorted;
    sorted.reserve(object->entries.size());
    for (const auto& entry : object->entries) {
      sorted.push_back(&entry);
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
      return base::js::cmp_utf16(a->key, b->key) < 0;
    });
    for (const auto* entry : sorted) {
      if (auto checked = receipt_check_numbers(entry->value); !checked) {
        return checked;
      }
    }
  }
  return {};
}

// The verdict's repair, when it recovers.
std::optional<ReceiptRepair> receipt_repair_of(const JsValue& verdict) {
  if (!is_true(verdict.prop("recover"))) {
    return std::nullopt;
  }
  ReceiptRepair repair;
  repair.reason = *verdict.prop("reason")->get_if<std::string>();
  repair.key = std::string(kReceiptAuditKeyPrefix) + repair.reason;
  repair.message = std::string(kReceiptRepairMessageHead) + repair.reason;
  if (const std::string* detail = verdict.prop("detail")->get_if<std::string>()) {
    repair.detail = *detail;
    if (!detail->empty()) {
      repair.message += ": " + *detail;
    }
  }
  repair.message += kReceiptRepairMessageTail;
  return repair;
}

// The throttle of step 4: whether a repair started less than 60 s ago.
std::expected<bool, LifecycleError> receipt_throttled(std::optional<double> repair_started_at,
                                                      double now_ms) {
  const JsValue started = repair_started_at ? JsValue(*repair_started_at) : JsValue(nullptr);
  const JsValue started_text = or_text(&started);
  auto parsed = date_parse_value(&started_text);
  if (!parsed) {
    return std::unexpected(std::move(parsed.error()));
  }
  if (std::isfinite(*parsed)) {
    return now_ms - *parsed < kReceiptRepairThrottleMs;
  }
  auto number = to_number(&started);
  if (!number) {
    return std::unexpected(std::move(number.error()));
  }
  if (std::isfinite(*number) && repair_started_at) {
    return now_ms - *number < kReceiptRepairThrottleMs;
  }
  return false;
}

// Joins texts with a separator.
std::string receipt_join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      out += separator;
    }
    out += parts[i];
  }
  return out;
}

}  // namespace

bool signed_ready_receipt(const JsValue* lifecycle) {
  return lifecycle != nullptr && lifecycle->is<JsObject>() &&
         is_text(lifecycle->prop(kStatusMember), kReady) &&
         is_true(lifecycle->prop(kAcceptedMember)) &&
         receipt_signed(lifecycle->prop(kObservationMember));
}

JsValue audit_verdict(bool recover, std::string_view reason,
                      std::optional<std::string_view> detail) {
  JsObject out;
  out.set("recover", JsValue(recover));
  out.set("reason", JsValue(reason));
  out.set("detail", detail ? JsValue(*detail) : JsValue(nullptr));
  return JsValue(std::move(out));
}

std::expected<std::optional<ReceiptRepair>, LifecycleError> audit_authority_receipt(
    const JsValue* connection,
    const JsValue* answer,
    const JsValue& node_id,
    const JsValue* current,
    std::optional<double> repair_started_at,
    double now_ms) {
  if (!truthy(connection)) {
    return std::optional<ReceiptRepair>();
  }
  const JsValue* stored_id = member(connection, kConnectionIdKey);
  const JsValue* connection_id = truthy(stored_id) ? stored_id : member(connection, "id");
  if (!signed_ready_receipt(current)) {
    return receipt_repair_of(audit_verdict(false, kLocalRecoveryOwnsThis, std::nullopt));
  }
  auto throttled = receipt_throttled(repair_started_at, now_ms);
  if (!throttled) {
    return std::unexpected(std::move(throttled.error()));
  }
  // A due repair, or "throttled" while the last one is recent.
  auto due = [&](std::string_view reason, std::optional<std::string_view> detail) {
    return *throttled ? audit_verdict(false, kThrottled, detail)
                      : audit_verdict(true, reason, detail);
  };
  const JsValue* current_observation = member(current, kObservationMember);

  bool projection_missing = true;
  if (is_composite(answer)) {
    const JsValue* answer_id = member(answer, "id");
    const std::string* node = node_id.get_if<std::string>();
    const std::string* answered = answer_id != nullptr ? answer_id->get_if<std::string>() : nullptr;
    const bool other_node = text(&node_id) && text(answer_id) && *answered != *node;
    const JsValue* projection = member(member(answer, "policy"), kProviderLifecycleKey);
    if (!other_node && is_composite(projection)) {
      const JsValue* projected_id = member(projection, kConnectionIdKey);
      const bool other_connection =
          text(connection_id) && text(projected_id) &&
          *projected_id->get_if<std::string>() != *connection_id->get_if<std::string>();
      if (!other_connection) {
        projection_missing = false;
        const JsValue* status = member(projection, kStatusMember);
        const JsValue* code = member(member(projection, "error"), kCodeKey);
        if (is_text(status, kDisabled) &&
            (is_text(code, "platform_delisted") || is_text(code, "delisted"))) {
          return receipt_repair_of(audit_verdict(false, kWorkerDelisted, std::nullopt));
        }
        const JsValue* accepted = member(projection, kAcceptedMember);
        const bool accepted_false = accepted != nullptr && accepted->is<bool>() &&
                                    !*accepted->get_if<bool>();
        const JsValue* projected_observation = member(projection, kObservationMember);
        const bool projected_signed = receipt_signed(projected_observation);
        if (is_text(status, kReady) && !accepted_false && projected_signed) {
          std::vector<std::string> drifted;
          for (std::string_view field : kDriftFields) {
            const JsValue mine = nullish(member(current_observation, field));
            const JsValue theirs = nullish(member(projected_observation, field));
            if (receipt_present(&mine) && receipt_present(&theirs) && !strict_eq(&mine, &theirs)) {
              drifted.emplace_back(field);
            }
          }
          if (!drifted.empty()) {
            const std::string detail = receipt_join(drifted, ",");
            return receipt_repair_of(due(kAuthorityReceiptIdentityDrift, detail));
          }
        } else {
          std::vector<std::string> parts;
          if (!is_text(status, kReady)) {
            std::string shown(kUnstated);
            if (receipt_present(status)) {
              auto written = js_string(status);
              if (!written) {
                return std::unexpected(std::move(written.error()));
              }
              shown = std::move(*written);
            }
            parts.push_back("status=" + shown);
          }
          if (accepted_false) {
            parts.emplace_back("authorityObservationAccepted=false");
          }
          if (!projected_signed) {
            parts.emplace_back("capabilityObservation.signature=absent");
          }
          const std::string detail = receipt_join(parts, ", ");
          return receipt_repair_of(due(kAuthorityReceiptNotAdmitted, detail));
        }
      }
    }
  }

  // Time to live of the daemon's own observation.
  const JsValue* ttl_value = member(current_observation, "ttlSeconds");
  auto ttl = to_number(ttl_value);
  if (!ttl) {
    return std::unexpected(std::move(ttl.error()));
  }
  const JsValue observed_text = or_text(member(current_observation, "observedAt"));
  auto observed = date_parse_value(&observed_text);
  if (!observed) {
    return std::unexpected(std::move(observed.error()));
  }
  if (std::isfinite(*ttl) && *ttl > 0 && std::isfinite(*observed) &&
      now_ms - *observed > *ttl * 1000) {
    const JsValue observed_at = or_null(member(current_observation, "observedAt"));
    auto observed_written = js_string(&observed_at);
    if (!observed_written) {
      return std::unexpected(std::move(observed_written.error()));
    }
    auto ttl_written = js_string(ttl_value);
    if (!ttl_written) {
      return std::unexpected(std::move(ttl_written.error()));
    }
    const std::string detail =
        "observedAt=" + *observed_written + ", ttlSeconds=" + *ttl_written;
    return receipt_repair_of(due(kObservationTtlElapsed, detail));
  }
  return receipt_repair_of(audit_verdict(
      false, projection_missing ? kNoAuthorityProjection : kAuthorityReceiptCurrent,
      std::nullopt));
}

std::expected<std::optional<JsValue>, LifecycleError> merge_authority_acceptance(
    const JsValue* current, const JsValue* accepted) {
  if (!truthy(accepted)) {
    return current != nullptr ? std::optional<JsValue>(*current) : std::nullopt;
  }
  JsObject merged;
  if (current != nullptr) {
    auto spread = current->spread();
    if (!spread) {
      return std::unexpected(LifecycleError::not_decided_natively(spread.error()));
    }
    merged = std::move(*spread);
  }
  if (is_true(member(accepted, kHeartbeatAuthenticatedMember))) {
    merged.set(kHeartbeatAuthenticatedMember, JsValue(true));
  }
  const JsValue* accepted_heartbeat = member(accepted, kLastHeartbeatAtMember);
  if (truthy(accepted_heartbeat)) {
    const JsValue* merged_heartbeat = merged.get(kLastHeartbeatAtMember);
    bool take = !truthy(merged_heartbeat);
    if (!take) {
      auto later = greater(accepted_heartbeat, merged_heartbeat);
      if (!later) {
        return std::unexpected(std::move(later.error()));
      }
      take = *later;
    }
    if (take) {
      merged.set(kLastHeartbeatAtMember, *accepted_heartbeat);
    }
  }
  const JsValue* accepted_observation = member(accepted, kObservationMember);
  const JsValue* merged_observation = merged.get(kObservationMember);
  const JsValue* accepted_signature = member(accepted_observation, kSignatureMember);
  const JsValue* merged_signature = member(merged_observation, kSignatureMember);
  bool same = truthy(accepted_observation) && truthy(merged_observation) &&
              truthy(accepted_signature) && truthy(merged_signature) &&
              strict_eq(accepted_signature, merged_signature);
  if (!same) {
    const JsValue merged_value(merged);
    auto equal = equal_time_authority_home_receipt(accepted, &merged_value);
    if (!equal) {
      return std::unexpected(std::move(equal.error()));
    }
    same = *equal;
  }
  if (same) {
    if (accepted_observation != nullptr) {
      merged.set(kObservationMember, *accepted_observation);
    } else {
      merged.remove(kObservationMember);
    }
    for (std::string_view key : {kCheckedAtMember, kLastReadyAtMember}) {
      const JsValue* value = member(accepted, key);
      if (truthy(value)) {
        merged.set(key, *value);
      }
    }
    if (is_true(member(accepted, kAcceptedMember))) {
      merged.set(kAcceptedMember, JsValue(true));
    }
  }
  if (truthy(accepted_observation) && !truthy(merged.get(kObservationMember))) {
    merged.set(kObservationMember, *accepted_observation);
    if (is_true(member(accepted, kAcceptedMember))) {
      merged.set(kAcceptedMember, JsValue(true));
    }
  }
  return std::optional<JsValue>(JsValue(std::move(merged)));
}

std::expected<bool, LifecycleError> equal_time_authority_home_receipt(const JsValue* receipt,
                                                                      const JsValue* other) {
  const JsValue* receipt_observation = member(receipt, kObservationMember);
  const JsValue* receipt_checked = member(receipt, kCheckedAtMember);
  const JsValue* receipt_connection = member(receipt, kConnectionIdKey);
  if (!is_text(member(receipt, kStatusMember), kReady) ||
      !is_true(member(receipt, kAcceptedMember)) ||
      !truthy(member(receipt_observation, kSignatureMember)) ||
      disabled_or_degraded(member(other, kStatusMember)) || !truthy(receipt_checked) ||
      !strict_eq(receipt_checked, member(other, kCheckedAtMember)) ||
      !truthy(receipt_connection) ||
      !strict_eq(receipt_connection, member(other, kConnectionIdKey))) {
    return false;
  }
  auto statement = canonical_observation_statement(receipt_observation);
  if (!statement) {
    return std::unexpected(std::move(statement.error()));
  }
  if (!*statement) {
    return false;
  }
  const JsValue* other_observation = member(other, kObservationMember);
  auto other_statement = canonical_observation_statement(other_observation);
  if (!other_statement) {
    return std::unexpected(std::move(other_statement.error()));
  }
  if (*other_statement == *statement) {
    return true;
  }
  auto filled = fill_public_projection_omissions(receipt_observation, other_observation);
  if (!filled) {
    return std::unexpected(std::move(filled.error()));
  }
  if (!*filled) {
    return false;
  }
  auto filled_statement = canonical_observation_statement(&**filled);
  if (!filled_statement) {
    return std::unexpected(std::move(filled_statement.error()));
  }
  return *filled_statement == *statement;
}

std::expected<std::optional<JsValue>, LifecycleError> fill_public_projection_omissions(
    const JsValue* public_observation, const JsValue* home_observation) {
  if (!truthy(public_observation) || !truthy(home_observation)) {
    return std::optional<JsValue>();
  }
  std::optional<JsObject> copy;
  for (std::string_view field : kPublicOmissions) {
    const JsValue* home_value = member(home_observation, field);
    const JsValue* public_value = member(public_observation, field);
    if (receipt_present(home_value) || !receipt_present(public_value)) {
      continue;
    }
    if (!copy) {
      auto spread = home_observation->spread();
      if (!spread) {
        return std::unexpected(LifecycleError::not_decided_natively(spread.error()));
      }
      copy = std::move(*spread);
    }
    copy->set(field, *public_value);
  }
  if (!copy) {
    return std::optional<JsValue>();
  }
  return std::optional<JsValue>(JsValue(std::move(*copy)));
}

std::expected<std::optional<std::string>, LifecycleError> canonical_observation_statement(
    const JsValue* observation) {
  if (observation == nullptr || !observation->is<JsObject>()) {
    return std::optional<std::string>();
  }
  auto normalised = normalize_observation(observation);
  if (!normalised) {
    if (normalised.error().kind == LifecycleErrorKind::Thrown) {
      return std::optional<std::string>();
    }
    return std::unexpected(std::move(normalised.error()));
  }
  JsObject statement = *(*normalised)->get_if<JsObject>();
  statement.set(kSignatureMember, JsValue(nullptr));
  statement.set("verifiedMaxConcurrentExecutions", JsValue(nullptr));
  return caught(canonical_contract_json(JsValue(std::move(statement))));
}

std::expected<std::string, LifecycleError> canonical_contract_json(const JsValue& value) {
  if (auto checked = receipt_check_numbers(value); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  std::string out;
  OrderedJson::write_json(value, out, true);
  return out;
}

std::expected<std::optional<std::string>, LifecycleError> caught(
    std::expected<std::string, LifecycleError> outcome) {
  if (outcome) {
    return std::optional<std::string>(std::move(*outcome));
  }
  if (outcome.error().kind == LifecycleErrorKind::Thrown) {
    return std::optional<std::string>();
  }
  return std::unexpected(std::move(outcome.error()));
}

}  // namespace orrery_client::worker_daemon::lifecycle
