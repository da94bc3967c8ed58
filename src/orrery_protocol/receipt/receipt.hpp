#pragma once
// The execution receipt of a strict catalog execution ("orrery.execution-receipt.v1"): its
// builder with the rule that no member may look like it carries a secret, and the checks the
// strict completion applies to a receipt before handing it in.

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "orrery_protocol/receipt/refusal.hpp"

namespace orrery_protocol::receipt {

inline constexpr std::string_view kExecutionReceiptSchema = "orrery.execution-receipt.v1";
inline constexpr std::string_view kExecutionReceiptOwner = "ExecutionReceipt";
inline constexpr std::string_view kReceiptSecretField = "RECEIPT_SECRET_FIELD";
inline constexpr std::string_view kStrictReceiptMissing =
    "a strict catalog execution must carry an ExecutionReceipt";

// The receipt members after `schema`, in the order the builder fills and checks them.
inline constexpr std::array<std::string_view, 20> kReceiptMembers = {"requestedCanonicalModelId",
                                                                     "requestedTransportId",
                                                                     "resolvedProviderModelId",
                                                                     "providerId",
                                                                     "transport",
                                                                     "catalogRevision",
                                                                     "pricingRevision",
                                                                     "selectionPolicy",
                                                                     "selectionReason",
                                                                     "estimatedCost",
                                                                     "actualUsage",
                                                                     "observedCost",
                                                                     "capacityPolicyId",
                                                                     "capacityPolicyRevision",
                                                                     "capacityDecisionId",
                                                                     "workerResourceId",
                                                                     "laneOrdinal",
                                                                     "claimEpoch",
                                                                     "startedAt",
                                                                     "completedAt"};

// The closed vocabulary of selection policies, in order.
inline constexpr std::array<std::string_view, 4> kSelectionPolicies = {
    "packet_pinned", "leader_turn_pinned", "latest_cost_guarded", "exact_lock"};

// The receipt document builder.
struct ExecutionReceipt {
  // The receipt document: `schema` and the 20 members copied from an object input (null when
  // missing or when the input is no object). Refuses with RECEIPT_SECRET_FIELD naming the first
  // secret-shaped member or nested name; nothing half-built is returned.
  [[nodiscard]] static std::expected<nlohmann::json, Refusal> build(const nlohmann::json& input);
};

// True when a member of this name and value must not appear in a receipt.
[[nodiscard]] bool secret_shaped_field(std::string_view name, const nlohmann::json& value);

// Applies secret_shaped_field to every member (byte order of keys) and element (by index) inside
// `value`, depth first; the first hit refuses with "<owner> may not carry a secret-shaped field:
// <path><name>".
[[nodiscard]] std::optional<Refusal> walk_secret_fields(const nlohmann::json& value,
                                                        std::string_view path,
                                                        std::string_view owner);

// Nothing for absent, null or a vocabulary word; otherwise the problem text.
[[nodiscard]] std::optional<std::string> selection_policy_problem(const nlohmann::json* policy);

// The problem of a receipt about to be handed in, or nothing; `strict` also requires the
// identifying members and equal requested and resolved model ids.
[[nodiscard]] std::optional<std::string> execution_receipt_problem(const nlohmann::json* receipt,
                                                                   bool strict);

}  // namespace orrery_protocol::receipt
