#pragma once
// `Refusal`, the one error value of the region gate: a stable code, one sentence for the user,
// an optional HTTP status and the flags that tell the caller nothing was started, with the
// public verdict for region refusals. Plain values; built by the four constructors below.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "region_gate/policy/ai_access.hpp"
#include "region_gate/verdict.hpp"

namespace region_gate::error {

// The codes, in ordinal order.
enum class RefusalCode : std::uint8_t {
  BrainRegionBlocked = 0,
  BrainRegionUnverified = 1,
  AiRegionUnverified = 2,
  AiDirectRegionBlocked = 3,
  AiBrainUsRequired = 4,
  ProviderEgressRefused = 5,
  AiRouteUnknown = 6,
};

inline constexpr std::string_view kProviderEgressRefused = "PROVIDER_EGRESS_REFUSED";
inline constexpr std::string_view kAiRouteUnknown = "AI_ROUTE_UNKNOWN";

// Sentences of region refusals; the blocked one takes the country or kUnsupportedRegion.
inline constexpr std::string_view kBlockedMessage =
    "This Derod's network is in {}, where Anthropic/OpenAI do not offer service. Model requests "
    "from this Derod are stopped.";
inline constexpr std::string_view kUnsupportedRegion = "an unsupported region";
inline constexpr std::string_view kUnverifiedMessage =
    "This Derod's network region could not be verified, so model requests are paused.";
inline constexpr std::string_view kAdmissionDenied = "Orrery AI admission denied";

// The status of refusals that carry one.
inline constexpr std::uint16_t kForbidden = 403;

// The code's text, such as "BRAIN_REGION_BLOCKED".
[[nodiscard]] std::string_view refusal_code_text(RefusalCode code);

// Why AI traffic may not start. Owned; moved to the caller.
struct Refusal {
  RefusalCode code = RefusalCode::AiRouteUnknown;
  std::string message;
  std::optional<std::string> reason;  // a reason word; not part of the JSON form
  std::optional<verdict::PublicVerdict> brain_region;
  std::optional<std::string> family;  // the restricted family; not part of the JSON form
  std::optional<std::uint16_t> status;
  bool before_submit = true;
  std::optional<bool> before_spawn;  // unset is written as null
  std::optional<bool> side_effects_started;
  std::optional<bool> retryable;

  // Exactly "beforeSpawn", "beforeSubmit", "brainRegion", "code", "message", "retryable",
  // "sideEffectsStarted", "status" and "statusCode", in this (ascending) order.
  [[nodiscard]] nlohmann::json to_json() const;
};

// The refusal of a verdict: BRAIN_REGION_BLOCKED for a blocked one, BRAIN_REGION_UNVERIFIED for
// any other (an allowed verdict included), with the verdict's reason and public document.
[[nodiscard]] Refusal brain_region(const verdict::Verdict& verdict);

// The refusal of an access decision: its code when it is AI_DIRECT_REGION_BLOCKED or
// AI_BRAIN_US_REQUIRED, else AI_REGION_UNVERIFIED; its message (kAdmissionDenied when empty)
// and family.
[[nodiscard]] Refusal access(const policy::AccessDecision& decision);

// PROVIDER_EGRESS_REFUSED with the message and reason word as given; no status.
[[nodiscard]] Refusal egress(std::string message, std::string reason);

// AI_ROUTE_UNKNOWN with the message and reason word as given.
[[nodiscard]] Refusal route_unknown(std::string message, std::string reason);

}  // namespace region_gate::error
