#pragma once
// Catalog resolution of an instruction packet before an executor is invoked. For a packet the
// Authority claimed for strict catalog execution it is also the gate: the pinned revision and
// digest must be the adopted, verified ones and the document used must be that revision's,
// never the shipped bundle's. Every refusal says nothing was submitted or started. Stateless.

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "model_catalog_store/catalog_store.hpp"
#include "orrery_protocol/receipt/catalog.hpp"
#include "orrery_protocol/receipt/providers.hpp"
#include "orrery_protocol/receipt/refusal.hpp"

namespace model_catalog_store::resolution {

inline constexpr std::string_view kCatalogModelPinRequired = "CATALOG_MODEL_PIN_REQUIRED";
inline constexpr std::string_view kCatalogRevisionNotAdopted = "CATALOG_REVISION_NOT_ADOPTED";
inline constexpr std::string_view kCatalogActiveDocumentUnusable =
    "CATALOG_ACTIVE_DOCUMENT_UNUSABLE";

inline constexpr std::string_view kModelPinRequiredMessage =
    "strict execution requires the Authority canonical model pin before invoking an executor";
inline constexpr std::string_view kNotAdoptedMessage =
    "this device has adopted no verified catalog revision; a claimed strict execution may not "
    "run on the shipped bundle";
inline constexpr std::string_view kNoVerifiedDocumentMessage =
    "this device has no verified active catalog document; a claimed strict execution may not run "
    "on the shipped bundle";

// The packet's catalog resolution: none when it names no canonical model and does not ask for
// strict execution; a claimed strict packet resolves against the verified store document, any
// other packet against the shipped document. Reads the store files; blocks on file I/O.
[[nodiscard]] std::expected<std::optional<orrery_protocol::receipt::catalog::CatalogResolution>,
                            orrery_protocol::receipt::Refusal> packet_catalog_resolution(
    const nlohmann::json& packet,
    const orrery_protocol::receipt::providers::ExecutorIdentity& executor,
    const CatalogStore& store);

// For a claimed strict packet: CATALOG_REVISION_NOT_ADOPTED, or a pin that differs from the
// adopted revision (CATALOG_REVISION_MISMATCH) or digest (CATALOG_DIGEST_MISMATCH); else none.
[[nodiscard]] std::optional<orrery_protocol::receipt::Refusal> claim_catalog_binding_problem(const nlohmann::json& packet,
                                                                  const CatalogStore& store);

// For a claimed strict packet: why the chosen source may not serve it (not adopted, an active
// document of another revision or digest, a last-known-good one off the pin, or the shipped
// bundle); else none.
[[nodiscard]] std::optional<orrery_protocol::receipt::Refusal> claimed_catalog_document_problem(
    const nlohmann::json& packet,
    const CatalogSource& source,
    const std::optional<RevisionRecord>& adopted);

// The catalog document at `path`, or CATALOG_UNREADABLE. Blocks on file I/O.
[[nodiscard]] std::expected<base::js::JsValue, orrery_protocol::receipt::Refusal> read_catalog_document(
    const std::filesystem::path& path);

}  // namespace model_catalog_store::resolution
