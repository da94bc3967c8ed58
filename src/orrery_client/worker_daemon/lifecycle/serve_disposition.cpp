#include "orrery_client/worker_daemon/lifecycle/serve_disposition.hpp"

#include <utility>

#include <fmt/format.h>

#include "base/js/string.hpp"
#include "orrery_client/worker_daemon/lifecycle/enable.hpp"
#include "orrery_client/worker_daemon/lifecycle/values.hpp"

namespace orrery_client::worker_daemon::lifecycle {
namespace {

using base::js::JsObject;
using base::js::JsValue;

// The trimmed text of a string value, empty for other kinds.
std::string_view serve_trimmed(const JsValue* value) {
  const std::string* str = value != nullptr ? value->get_if<std::string>() : nullptr;
  return str != nullptr ? base::js::js_trim(*str) : std::string_view();
}

// One revision comparison; the mismatch text or nothing.
std::optional<std::string> serve_revision_mismatch(const JsValue* observed,
                                                   std::string_view current,
                                                   std::string_view prefix) {
  const std::string_view seen = serve_trimmed(observed);
  if (seen == current) {
    return std::nullopt;
  }
  return fmt::format("{}\"{}\"{}\"{}\"", prefix, seen.empty() ? kMissingRevision : seen,
                     kButCurrentCatalogResolves, current);
}

}  // namespace

std::optional<std::string> catalog_mismatch(const JsValue* observation,
                                            const JsValue* current_catalog,
                                            const JsValue* current_pricing) {
  const std::string_view catalog = serve_trimmed(current_catalog);
  if (catalog.empty()) {
    return std::nullopt;
  }
  if (auto mismatch = serve_revision_mismatch(member(observation, "catalogRevision"), catalog,
                                              kObservationCatalogRevisionIs)) {
    return mismatch;
  }
  const std::string_view pricing = serve_trimmed(current_pricing);
  if (pricing.empty()) {
    return std::nullopt;
  }
  return serve_revision_mismatch(member(observation, "pricingRevision"), pricing,
                                 kObservationPricingRevisionIs);
}

std::expected<JsValue, LifecycleError> unverified_disposition(const JsValue& lifecycle,
                                                              std::string_view problem) {
  auto spread = lifecycle.spread();
  if (!spread) {
    return std::unexpected(LifecycleError::not_decided_natively(spread.error()));
  }
  auto error = unverified_error(kCatalogProbeUnverifiedCode, problem);
  if (!error) {
    return std::unexpected(std::move(error.error()));
  }
  spread->set("status", JsValue(kInstalledButUnverified));
  spread->set("error", std::move(*error));
  return disposition(kInstalledButUnverified, JsValue(std::move(*spread)));
}

std::expected<JsValue, LifecycleError> provider_serve_disposition(const JsValue* lifecycle,
                                                                  const JsValue* current_catalog,
                                                                  const JsValue* current_pricing) {
  const JsValue* status = member(lifecycle, "status");
  const std::string* word = status != nullptr ? status->get_if<std::string>() : nullptr;
  if (word == nullptr || lifecycle == nullptr) {
    return disposition(kFatal, or_null(lifecycle));
  }
  if (*word == kInstalledButUnverified || *word == kDegraded || *word == kChecking) {
    return disposition(*word, *lifecycle);
  }
  if (*word != kReady) {
    return disposition(kFatal, or_null(lifecycle));
  }
  auto projected = project_verification(*lifecycle);
  if (!projected) {
    return std::unexpected(std::move(projected.error()));
  }
  if (is_text(projected->prop("status"), kInstalledButUnverified)) {
    return disposition(kInstalledButUnverified, std::move(*projected));
  }
  const StrictIdentity identity = strict_identity(lifecycle);
  if (!identity.any) {
    return disposition(kReady, *lifecycle);
  }
  const JsValue* observation = member(lifecycle, "capabilityObservation");
  auto problem = observation_verdict(observation);
  if (!problem) {
    return std::unexpected(std::move(problem.error()));
  }
  if (*problem) {
    return unverified_disposition(*lifecycle, **problem);
  }
  const bool seat = identity.transport == kClaudePersonalCliTransport &&
                    is_text(member(observation, "transport"), kClaudePersonalCliTransport);
  const JsValue seat_catalog(std::string(kClaudePersonalCatalogPrefix) +
                             std::string(kClaudePersonalSeatManifestDigest));
  const JsValue seat_pricing(kClaudePersonalPricingRevision);
  const JsValue catalog = seat ? seat_catalog : nullish(current_catalog);
  const JsValue pricing = seat ? seat_pricing : nullish(current_pricing);
  if (auto mismatch = catalog_mismatch(observation, &catalog, &pricing)) {
    return unverified_disposition(*lifecycle, *mismatch);
  }
  return disposition(kReady, *lifecycle);
}

}  // namespace orrery_client::worker_daemon::lifecycle
