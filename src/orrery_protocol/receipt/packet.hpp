#pragma once
// The packet side of strict catalog execution: whether a packet asks for it, its selection and
// capacity authority, settling the model an executor reported, assembling the execution receipt
// and the completion check, and refusals known to come before any executor ran.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "orrery_protocol/receipt/catalog.hpp"
#include "orrery_protocol/receipt/refusal.hpp"
#include "orrery_protocol/wire/json_value.hpp"

namespace orrery_protocol::receipt::packet {

inline constexpr std::string_view kProviderModelUnverified = "PROVIDER_MODEL_UNVERIFIED";
inline constexpr std::string_view kProviderModelMalformed = "PROVIDER_MODEL_MALFORMED";
inline constexpr std::string_view kProviderModelMismatch = "PROVIDER_MODEL_MISMATCH";
// The selection policy when the packet names none.
inline constexpr std::string_view kDefaultSelectionPolicy = "packet_pinned";
// The default selection reason the strict lane supplies.
inline constexpr std::string_view kStrictSelectionReason =
    "the instruction packet pinned an exact canonical model";

// The selection policy (never empty) and reason of a packet.
struct Selection {
  std::string policy;
  std::optional<std::string> reason;
};

// Which capacity policy and decision admitted the work.
struct CapacityAuthority {
  std::optional<wire::JsonValue> policy_revision;  // an integral JSON number in its own form
  std::optional<std::string> policy_id;            // trimmed
  std::optional<std::string> decision_id;          // trimmed
};

// True when the packet scope, else the packet itself, has `strictCatalogExecution` true.
[[nodiscard]] bool strict_catalog_requested(const nlohmann::json* packet);

// The packet scope's trimmed `selectionPolicy` (else "packet_pinned") and `selectionReason`
// (else a copy of `default_reason`).
[[nodiscard]] Selection packet_selection(const nlohmann::json* packet,
                                         const std::optional<std::string>& default_reason);

// The first usable capacity members in the options object, the top level, then the claim.
[[nodiscard]] CapacityAuthority packet_capacity_authority(const nlohmann::json* packet);

// For a strict packet, execution_receipt_problem of the receipt with the strict flag; else none.
[[nodiscard]] std::optional<std::string> strict_completion_receipt_problem(
    const nlohmann::json* packet, const nlohmann::json* receipt);

// The receipt assembled from a resolution and the lane's execution facts.
[[nodiscard]] std::expected<nlohmann::json, Refusal> build_execution_receipt(
    const catalog::CatalogResolution* resolution, const nlohmann::json& facts);
// The same with the resolution in its JSON form (or absent).
[[nodiscard]] std::expected<nlohmann::json, Refusal> build_execution_receipt_from_value(
    const nlohmann::json* resolution, const nlohmann::json& facts);

// The accepted model id, or PROVIDER_MODEL_UNVERIFIED / _MALFORMED / _MISMATCH. No refusal
// carries the reported id itself.
[[nodiscard]] std::expected<std::string, Refusal> settle(
    const catalog::CatalogResolution& resolution, const nlohmann::json* reported);

// A refusal with details beforeSubmit true and sideEffectsStarted false.
[[nodiscard]] Refusal before_invoke(std::string_view code, std::string message);

}  // namespace orrery_protocol::receipt::packet
