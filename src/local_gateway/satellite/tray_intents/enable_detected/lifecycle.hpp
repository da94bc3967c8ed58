#pragma once
// The Worker Home's provider lifecycle as the Enable stages keep it: the normalised capability
// observation and its comparable statement, and the merge that folds a new lifecycle record into
// the one a Home configuration stores. Pure functions over JavaScript values; no state.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/js/value.hpp"

namespace local_gateway::satellite::tray_intents::enable_detected::lifecycle {

inline constexpr std::string_view kObservationSchema = "orrery.device-capability-observation.v1";
// Refusals of an observation's runtime endpoint.
inline constexpr std::string_view kEndpointInvalidUrl =
    "DeviceCapabilityObservation runtimeEndpoint: Invalid URL";
inline constexpr std::string_view kEndpointNotPublicHttps =
    "DeviceCapabilityObservation runtimeEndpoint must be a public HTTPS endpoint";
// A text cut that would split a surrogate pair, which the UTF-8 value model cannot carry.
inline constexpr std::string_view kObservationSurrogateCut =
    "an observation text whose 400-unit cut splits a surrogate pair";
inline constexpr std::string_view kIncomingNotObject =
    "an incoming observation that is not an object";

// The observation in its normalised form (28 members at most, in fixed order), nothing for a
// value that is not an object, or a refusal text for a runtime endpoint that is not a public
// HTTPS address.
[[nodiscard]] std::expected<std::optional<base::js::JsValue>, std::string> normalize_observation(
    const base::js::JsValue* value);

// The canonical text of the normalised observation with signature, verified concurrency,
// observedAt, quotaFreshness and latencyMs blanked: nothing for an absent or non-object value
// (and when the canonical writer refuses a negative zero), or the normaliser's refusal.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> statement(
    const base::js::JsValue* value);

// Folds `incoming` into the `providerLifecycle` of `target` (the Home configuration or its
// identity) with the Home's device id and `now` (ISO text): a stored signed ready receipt
// survives a re-probe that states the same observation; heartbeat facts are mirrored onto the
// target; an accepted observation pins the model and transport. A refusal text leaves `target`
// unchanged.
[[nodiscard]] std::expected<void, std::string> merge_lifecycle(base::js::JsObject& target,
                                                               const base::js::JsValue* device_id,
                                                               const base::js::JsObject& incoming,
                                                               std::string_view now);

}  // namespace local_gateway::satellite::tray_intents::enable_detected::lifecycle
