#pragma once
// The Authority's receipts behind a provider lifecycle: whether a lifecycle carries a signed
// ready receipt, the audit of the Authority's projection of it in a heartbeat answer, the merge
// of an accepted lifecycle, the equal-time comparison of two receipts and the canonical JSON
// they rest on. Pure functions over JavaScript values without state; safe from any thread.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/js/value.hpp"
#include "orrery_client/worker_daemon/lifecycle/lifecycle_error.hpp"

namespace orrery_client::worker_daemon::lifecycle {

// Audit reasons.
inline constexpr std::string_view kLocalRecoveryOwnsThis = "local_recovery_owns_this";
inline constexpr std::string_view kWorkerDelisted = "worker_delisted";
inline constexpr std::string_view kAuthorityReceiptIdentityDrift =
    "authority_receipt_identity_drift";
inline constexpr std::string_view kAuthorityReceiptNotAdmitted = "authority_receipt_not_admitted";
inline constexpr std::string_view kObservationTtlElapsed = "observation_ttl_elapsed";
inline constexpr std::string_view kThrottled = "throttled";
inline constexpr std::string_view kNoAuthorityProjection = "no_authority_projection";
inline constexpr std::string_view kAuthorityReceiptCurrent = "authority_receipt_current";
// The warning of a receipt repair: key prefix and the message around the reason and detail.
inline constexpr std::string_view kReceiptAuditKeyPrefix = "receipt-audit-";
inline constexpr std::string_view kReceiptRepairMessageHead =
    "[worker] the Authority's stored readiness receipt disagrees with this daemon's (";
inline constexpr std::string_view kReceiptRepairMessageTail =
    "); re-probing and re-signing through the existing provider-recheck \u2014 no readiness is "
    "assumed";
// Refusals of the canonical form.
inline constexpr std::string_view kCanonicalNonFinite = "canonical form refuses a non-finite number";
inline constexpr std::string_view kCanonicalNegativeZero = "canonical form refuses -0";
// A repair is not started again within this many milliseconds of the last one.
inline constexpr double kReceiptRepairThrottleMs = 60000;

// The audit's result when the receipt must be re-probed and re-signed.
struct ReceiptRepair {
  std::string reason;
  std::string key;      // "receipt-audit-" and the reason
  std::string message;  // the operator warning
  std::optional<std::string> detail;

  bool operator==(const ReceiptRepair&) const = default;
};

// Whether the lifecycle is "ready", accepted by the Authority and carries an observation with a
// non-blank signature text.
[[nodiscard]] bool signed_ready_receipt(const base::js::JsValue* lifecycle);

// {recover, reason, detail (null when absent)}.
[[nodiscard]] base::js::JsValue audit_verdict(bool recover,
                                              std::string_view reason,
                                              std::optional<std::string_view> detail);

// Compares the daemon's signed ready lifecycle (`current`) with the Authority's projection of it
// in a heartbeat `answer`: a repair when the projection drifted, is not admitted or the
// observation outlived its time to live, unless a repair started (`repair_started_at`, epoch ms)
// less than 60 s before `now_ms`; nothing otherwise. Fails on a value conversion or date refusal.
[[nodiscard]] std::expected<std::optional<ReceiptRepair>, LifecycleError> audit_authority_receipt(
    const base::js::JsValue* connection,
    const base::js::JsValue* answer,
    const base::js::JsValue& node_id,
    const base::js::JsValue* current,
    std::optional<double> repair_started_at,
    double now_ms);

// Folds an accepted lifecycle into the current one: the later heartbeat wins, and the accepted
// observation and acceptance are adopted when both hold the same receipt (or the current one has
// no observation). Empty when the current lifecycle is absent and nothing was accepted.
[[nodiscard]] std::expected<std::optional<base::js::JsValue>, LifecycleError>
merge_authority_acceptance(const base::js::JsValue* current, const base::js::JsValue* accepted);

// Whether `other` holds the same signed ready receipt as `receipt` at the same time: same
// checkedAt and connection, and the same canonical observation statement (after filling in the
// fields a public projection leaves out).
[[nodiscard]] std::expected<bool, LifecycleError> equal_time_authority_home_receipt(
    const base::js::JsValue* receipt, const base::js::JsValue* other);

// A copy of the home observation with deviceId, workerResourceId and latencyMs taken from the
// public observation where the home one lacks them; nothing when nothing needed filling.
[[nodiscard]] std::expected<std::optional<base::js::JsValue>, LifecycleError>
fill_public_projection_omissions(const base::js::JsValue* public_observation,
                                 const base::js::JsValue* home_observation);

// The canonical text of the normalised observation without signature and verified concurrency;
// nothing when the observation is not an object or its normalisation or canonical form throws.
[[nodiscard]] std::expected<std::optional<std::string>, LifecycleError>
canonical_observation_statement(const base::js::JsValue* observation);

// Canonical JSON (RFC 8785 with -0 refused): no white space, keys sorted by UTF-16 units at every
// depth, JSON.stringify texts and numbers. Thrown kCanonicalNonFinite or kCanonicalNegativeZero
// for the first refused number.
[[nodiscard]] std::expected<std::string, LifecycleError> canonical_contract_json(
    const base::js::JsValue& value);

// Folds a canonical-JSON outcome: the text; nothing for a thrown refusal (a value the canonical
// form cannot carry); the error for one not decided natively.
[[nodiscard]] std::expected<std::optional<std::string>, LifecycleError> caught(
    std::expected<std::string, LifecycleError> outcome);

}  // namespace orrery_client::worker_daemon::lifecycle
