#pragma once
// Model-catalog resolution: a pinned canonical model id resolved against a verified catalog
// revision for the transport an executor speaks, with the checks a catalog document must pass,
// its digest, the published pricing estimate and the reading of a catalog file.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orrery_protocol/receipt/ordered_json.hpp"
#include "orrery_protocol/receipt/providers.hpp"
#include "orrery_protocol/receipt/refusal.hpp"
#include "orrery_protocol/wire/json_value.hpp"

namespace orrery_protocol::receipt::catalog {

inline constexpr std::string_view kCatalogSchemaVersion = "skerry.model-catalog.v1";

inline constexpr std::string_view kCanonicalIdRequired = "CANONICAL_ID_REQUIRED";
inline constexpr std::string_view kExecutorTransportMismatch = "EXECUTOR_TRANSPORT_MISMATCH";
inline constexpr std::string_view kCatalogDigestMismatch = "CATALOG_DIGEST_MISMATCH";
inline constexpr std::string_view kCatalogRevisionUnpublished = "CATALOG_REVISION_UNPUBLISHED";
inline constexpr std::string_view kCatalogRevisionMismatch = "CATALOG_REVISION_MISMATCH";
inline constexpr std::string_view kPricingRevisionMismatch = "PRICING_REVISION_MISMATCH";
inline constexpr std::string_view kCanonicalModelUnknown = "CANONICAL_MODEL_UNKNOWN";
inline constexpr std::string_view kExecutorProviderMismatch = "EXECUTOR_PROVIDER_MISMATCH";
inline constexpr std::string_view kTransportNotDeclared = "TRANSPORT_NOT_DECLARED";
inline constexpr std::string_view kTransportIdNull = "TRANSPORT_ID_NULL";
inline constexpr std::string_view kCatalogUnreadable = "CATALOG_UNREADABLE";

// What a resolution vouches for; written into the execution receipt.
struct CatalogResolution {
  std::string requested_canonical_model_id;
  std::string requested_transport_id;
  wire::JsonValue provider_id;
  std::string transport;
  std::string catalog_transport_key;
  std::string catalog_revision;
  std::string catalog_revision_digest;
  wire::JsonValue pricing_revision;
  wire::JsonValue pricing_rule;
  wire::JsonValue estimated_cost;
  std::vector<std::string> accepted_reported_model_ids;

  // The JSON object with the eleven members (keys sorted).
  [[nodiscard]] nlohmann::json to_value() const;
  // True when any key or string of to_value() holds a reserved character (U+10F800 up).
  [[nodiscard]] bool holds_lone_surrogate() const;
};

// A verified catalog revision.
struct VerifiedRevision {
  std::string revision_id;
  std::string digest;
};

// Gives the catalog document, or the caller's refusal (for example CATALOG_UNREADABLE).
using CatalogLoader = std::function<std::expected<base::js::JsValue, Refusal>()>;

// Resolves `requested` for the executor against the loaded catalog; the loader is called once,
// after the transport is known. `expected_*` are compared only when truthy.
[[nodiscard]] std::expected<CatalogResolution, Refusal> resolve_catalog_model(
    std::string_view requested,
    const std::optional<std::string>& pinned_transport_key,
    const providers::ExecutorIdentity& executor,
    const CatalogLoader& loader,
    const nlohmann::json* expected_revision,
    const nlohmann::json* expected_pricing_revision,
    const nlohmann::json* expected_digest);

// The verified revision, or the reason the envelope is unusable.
[[nodiscard]] std::expected<VerifiedRevision, std::string> verify_catalog_envelope(
    const base::js::JsValue& document);

// "sha256:" and the hex SHA-256 of the document without its revision's `digest`, written with
// keys sorted by UTF-16 units.
[[nodiscard]] std::string compute_catalog_digest(const base::js::JsValue& document);

// Reads a catalog file's bytes (invalid UTF-8 replaced) in JavaScript mode, or CATALOG_UNREADABLE.
[[nodiscard]] std::expected<base::js::JsValue, Refusal> parse_catalog_document(
    std::string_view path, std::string_view bytes);
// The CATALOG_UNREADABLE refusal for `path` with the caller's reason.
[[nodiscard]] Refusal catalog_unreadable(std::string_view path, std::string_view reason);

// The published rate card as {currency, inputRate, outputRate, unit}, or JSON null.
[[nodiscard]] nlohmann::json estimate_from_pricing(const base::js::JsValue* pricing);

// True for a string YYYY-MM-DDTHH:MM:SS then Z, or a point, 1 to 3 digits and Z.
[[nodiscard]] bool iso_instant(const base::js::JsValue* value);

// JavaScript Object.keys of an array or object; empty otherwise.
[[nodiscard]] std::vector<std::string> table_keys(const base::js::JsValue& table);

// JavaScript property access on a table: nullopt when absent; a null pointer when present
// without a value (an array's "length").
[[nodiscard]] std::optional<const base::js::JsValue*> table_get(const base::js::JsValue& table,
                                                                std::string_view key);

}  // namespace orrery_protocol::receipt::catalog
