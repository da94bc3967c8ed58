#pragma once
// How a provider connection may serve right now, judged from its stored lifecycle: "ready"
// re-checked against its capability observation and the catalog the daemon currently serves,
// else "checking", "degraded", "installed_but_unverified" or "fatal". Pure, without state.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/js/value.hpp"
#include "orrery_client/worker_daemon/lifecycle/lifecycle_error.hpp"

namespace orrery_client::worker_daemon::lifecycle {

// Disposition kinds beyond the lifecycle statuses.
inline constexpr std::string_view kChecking = "checking";
inline constexpr std::string_view kFatal = "fatal";
// The transport of a Claude personal seat, whose revisions are pinned by the program.
inline constexpr std::string_view kClaudePersonalCliTransport = "claude_personal_cli";
// SHA-256 of the Claude personal seat manifest deployed with this build, 64 lowercase hex
// characters; the seat admission relies on the same value.
inline constexpr std::string_view kClaudePersonalSeatManifestDigest =
    "b71da0a26b26ab8b2192da71f4fc55c3456a22f6d8de9d3a36514c23ec4c03d7";
inline constexpr std::string_view kClaudePersonalCatalogPrefix = "claude-personal-seat-manifest:";
inline constexpr std::string_view kClaudePersonalPricingRevision =
    "claude-personal-subscription:no-settlement";
// Texts of a catalog mismatch.
inline constexpr std::string_view kObservationCatalogRevisionIs =
    "observation catalog revision is ";
inline constexpr std::string_view kObservationPricingRevisionIs =
    "observation pricing revision is ";
inline constexpr std::string_view kButCurrentCatalogResolves = ", but the current catalog resolves ";
inline constexpr std::string_view kMissingRevision = "missing";

// The disposition {kind, lifecycle} of the stored `lifecycle` under the daemon's current catalog
// and pricing revisions. Fails only on the verification's conversion, date, spread and cut
// errors.
[[nodiscard]] std::expected<base::js::JsValue, LifecycleError> provider_serve_disposition(
    const base::js::JsValue* lifecycle,
    const base::js::JsValue* current_catalog,
    const base::js::JsValue* current_pricing);

// The text naming how the observation's catalog (then pricing) revision differs from the current
// one; nothing when they agree or the current catalog revision is not a non-blank text.
[[nodiscard]] std::optional<std::string> catalog_mismatch(const base::js::JsValue* observation,
                                                          const base::js::JsValue* current_catalog,
                                                          const base::js::JsValue* current_pricing);

// The "installed_but_unverified" disposition of the lifecycle's spread with a
// "catalog_probe_unverified" error of `problem`.
[[nodiscard]] std::expected<base::js::JsValue, LifecycleError> unverified_disposition(
    const base::js::JsValue& lifecycle, std::string_view problem);

}  // namespace orrery_client::worker_daemon::lifecycle
