#pragma once
// Deterministic identities and intent digests of the workflow run: the canonical digest of a
// small preimage record, as "sha256:..." for a digest or with an 11-character kind prefix in
// place of "sha256:" for an identity. The same preimage gives the same text on every device.
// Preimages are views: texts and JSON values belong to the caller and must outlive the call.
// Pure functions; any thread.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "workflow_protocol/canonical.hpp"

namespace workflow_protocol::identity {

inline constexpr std::string_view kEffectIdPrefix = "eff_sha256_";
inline constexpr std::string_view kEffectAttemptIdPrefix = "efa_sha256_";
inline constexpr std::string_view kReceiptIdPrefix = "rcp_sha256_";
inline constexpr std::string_view kReviewIdPrefix = "rev_sha256_";
inline constexpr std::string_view kStateRequestIdPrefix = "srq_sha256_";
inline constexpr std::string_view kInternalEventIdPrefix = "evt_sha256_";
inline constexpr std::string_view kInvalidAttemptNumber = "attemptNumber must be at least 1";

// An attempt number of 0.
struct InvalidAttemptNumber {
  bool operator==(const InvalidAttemptNumber&) const = default;
};

// The failure of every derivation: the canonical writer's failure or attempt number 0.
struct IdentityError {
  std::variant<canonical::CanonicalizationError, InvalidAttemptNumber> error;

  [[nodiscard]] std::string display() const;
  bool operator==(const IdentityError&) const = default;
};

using Derived = std::expected<std::string, IdentityError>;

struct EventIntentInput {
  std::string_view event_type;  // upper-case word: START, TIMER_FIRED, ...
  const nlohmann::json* payload = nullptr;
};

struct EffectIntentInput {
  std::string_view target_kind;
  std::string_view target;
  std::string_view operation;
  const nlohmann::json* input = nullptr;
  std::string_view input_contract_digest;
  std::string_view output_contract_digest;
  std::string_view error_contract_digest;
  const nlohmann::json* requested_permission = nullptr;
  const nlohmann::json* deadline_policy = nullptr;
  const nlohmann::json* cancellation_policy = nullptr;
  const nlohmann::json* delivery_policy = nullptr;
  const nlohmann::json* retry_policy = nullptr;
  const nlohmann::json* workflow_branch_control = nullptr;
  const nlohmann::json* resolved_schema_ref_digest = nullptr;
  const nlohmann::json* model_policy_binding_digest = nullptr;
};

struct EffectIdentityInput {
  std::string_view run_id;
  std::string_view definition_digest;
  std::uint64_t generation = 0;
  std::string_view activation_id;
  std::string_view node_id;
  std::uint64_t effect_ordinal = 0;
  std::string_view intent_digest;
};

struct EffectAttemptIdentityInput {
  std::string_view effect_id;
  std::uint64_t attempt_number = 0;  // at least 1
  std::string_view intent_digest;
};

struct ReceiptIdentityInput {
  std::string_view effect_id;
  std::string_view effect_attempt_id;
  std::string_view intent_digest;
};

struct ReviewIdentityInput {
  std::string_view run_id;
  std::string_view definition_digest;
  std::uint64_t generation = 0;
  std::string_view activation_id;
  std::string_view node_id;
  std::string_view state_request_id;
  std::string_view intent_digest;
};

struct StateRequestIntentInput {
  std::string_view kind;  // upper-case word: WAIT, TIMER, SUBPROCESS
  const nlohmann::json* params = nullptr;
  const nlohmann::json* completion_contract = nullptr;
  const nlohmann::json* cancellation_policy = nullptr;
};

struct StateRequestIdentityInput {
  std::string_view run_id;
  std::string_view definition_digest;
  std::uint64_t generation = 0;
  std::string_view activation_id;
  std::string_view node_id;
  std::uint64_t request_ordinal = 0;
  std::string_view kind;
  std::string_view intent_digest;
};

struct ReceiptPayloadDigestInput {
  std::string_view outcome;
  std::string_view certainty;
  const nlohmann::json* output = nullptr;
  const nlohmann::json* error = nullptr;
  const nlohmann::json* result_envelope = nullptr;
  const nlohmann::json* artifacts = nullptr;
  const nlohmann::json* provenance = nullptr;
  const nlohmann::json* evidence = nullptr;
  const nlohmann::json* metrics = nullptr;
  const nlohmann::json* final_control_sequence = nullptr;
};

struct InternalEventIdentityInput {
  std::string_view run_id;
  std::string_view event_type;       // upper-case word, DURABLE_RUN_EVENT for durable events
  std::string_view source_identity;  // e.g. "durable-sequence:" and the sequence number
  std::uint64_t generation = 0;
  std::string_view event_intent_digest;
};

// A JSON field left as nullptr is written as null.
[[nodiscard]] Derived derive_effect_id(const EffectIdentityInput& input);
// Refuses attempt number 0 before anything is hashed.
[[nodiscard]] Derived derive_effect_attempt_id(const EffectAttemptIdentityInput& input);
[[nodiscard]] Derived derive_receipt_id(const ReceiptIdentityInput& input);
[[nodiscard]] Derived derive_review_id(const ReviewIdentityInput& input);
[[nodiscard]] Derived derive_state_request_id(const StateRequestIdentityInput& input);
[[nodiscard]] Derived derive_internal_event_id(const InternalEventIdentityInput& input);
[[nodiscard]] Derived derive_event_intent_digest(const EventIntentInput& input);
[[nodiscard]] Derived derive_effect_intent_digest(const EffectIntentInput& input);
[[nodiscard]] Derived derive_state_request_intent_digest(const StateRequestIntentInput& input);
[[nodiscard]] Derived derive_receipt_payload_digest(const ReceiptPayloadDigestInput& input);

}  // namespace workflow_protocol::identity
