#pragma once
// Whether an AI provider is restricted by region, to which family it belongs, and whether the
// host's observed country admits it; which provider addresses are public and where the gate
// applies at all. Pure rules over names, URLs and observations: no network, no files, any
// thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "orrery_protocol/receipt/providers.hpp"
#include "region_gate/allowlist.hpp"

namespace region_gate::policy {

// Restricted provider families.
inline constexpr std::string_view kFamilyAnthropic = "anthropic";
inline constexpr std::string_view kFamilyOpenai = "openai";
inline constexpr std::string_view kFamilyGoogle = "google";
inline constexpr std::string_view kFamilyXai = "xai";
inline constexpr std::string_view kFamilyMultiProvider = "multi-provider";

// Name words of each family.
inline constexpr std::array<std::string_view, 2> kAnthropicWords = {"claude", "anthropic"};
inline constexpr std::array<std::string_view, 4> kOpenaiWords = {"codex", "openai", "gpt",
                                                                 "azure-openai"};
inline constexpr std::array<std::string_view, 4> kGoogleWords = {"gemini", "google", "antigravity",
                                                                 "agy"};
inline constexpr std::array<std::string_view, 3> kXaiWords = {"grok", "xai", "x-ai"};
inline constexpr std::array<std::string_view, 6> kMultiProviderWords = {
    "opencode", "copilot", "cursor", "agent", "kiro", "multi-provider"};

// Access decision codes and their messages.
enum class AccessCode : std::uint8_t {
  NotRestrictedByRegion,
  RegionAdmitted,
  AiRegionUnverified,
  AiDirectRegionBlocked,
  AiBrainUsRequired,
};
inline constexpr std::string_view kNotRestrictedByRegion = "NOT_RESTRICTED_BY_REGION";
inline constexpr std::string_view kRegionAdmitted = "REGION_ADMITTED";
inline constexpr std::string_view kAiRegionUnverified = "AI_REGION_UNVERIFIED";
inline constexpr std::string_view kAiDirectRegionBlocked = "AI_DIRECT_REGION_BLOCKED";
inline constexpr std::string_view kAiBrainUsRequired = "AI_BRAIN_US_REQUIRED";
inline constexpr std::string_view kAiRegionUnverifiedMessage =
    "VPN/network address check found a problem: Orrery could not confirm this computer's "
    "network region (a VPN, proxy or WARP may hide it). Orrery stopped this AI before it ran. "
    "Turn off or switch the VPN or proxy and try again.";
inline constexpr std::string_view kAiDirectRegionBlockedMessage =
    "VPN/network address check found a problem: this computer's network address is in an "
    "unauthorized region for this AI provider. Orrery stopped this AI before it ran. Use a "
    "network in a supported region, or choose another provider.";
inline constexpr std::string_view kAiBrainUsRequiredMessage =
    "This remote Derod must run on a verified US host.";

// The code's text.
[[nodiscard]] std::string_view access_code_text(AccessCode code);

// What is known of the host's own network.
struct HostObservation {
  std::optional<std::string> country;
  std::optional<std::string> region;  // never empty (empty is none)
  bool verified = false;
};

// The answer of `ai_access_decision`.
struct AccessDecision {
  bool allowed = false;
  std::optional<std::string> family;
  AccessCode code = AccessCode::AiRegionUnverified;
  std::optional<std::string> message;
  std::optional<std::string> list_version;

  // {"allowed", "family" (null when none), "code", "message" and "listVersion" (each only
  // when present)} in this order.
  [[nodiscard]] nlohmann::ordered_json to_json() const;
};

// Whether the lower-cased name `s` is one of `words`, or one followed by "-", "." or ":" and
// a rest without line breaks.
[[nodiscard]] bool family_word(std::string_view s, std::span<const std::string_view> words);

// The restricted family of a provider from its program name (a path reads as its base name,
// ".exe" dropped), else its model and endpoint texts, else the multi-provider names; none when
// it is not restricted. `hosts` supplies the vendor domains.
[[nodiscard]] std::optional<std::string_view> restricted_ai_family(
    std::string_view name,
    std::optional<std::string_view> model,
    std::optional<std::string_view> endpoint,
    const orrery_protocol::receipt::providers::VendorHosts& hosts);
// The same with the default vendor domains.
[[nodiscard]] std::optional<std::string_view> restricted_ai_family(
    std::string_view name,
    std::optional<std::string_view> model,
    std::optional<std::string_view> endpoint);

// Whether a lower-case text names an OpenAI model: "gpt-", or "o1"/"o3"/"o4" not followed by
// a word character, at a word start.
[[nodiscard]] bool openai_model_marker(std::string_view text);

// Whether a provider name is Kimi's: "kimi" or "moonshot" (ASCII case ignored) alone or
// followed by "-", ".", ":", "_" or a digit.
[[nodiscard]] bool kimi_provider(std::string_view name);

// Whether `url` is an https URL on the default port, without credentials, at one of the
// official Moonshot/Kimi domains or a sub-domain of one.
[[nodiscard]] bool kimi_official_endpoint(
    std::string_view url, const orrery_protocol::receipt::providers::VendorHosts& hosts);
// The same with the default vendor domains.
[[nodiscard]] bool kimi_official_endpoint(std::string_view url);

// Whether the host's observation admits the provider: not restricted, admitted, or the
// refusal's code and message, with the family and the allowlist's version. `brain` requires a
// verified US host.
[[nodiscard]] AccessDecision ai_access_decision(std::string_view name,
                                                const HostObservation& observation,
                                                bool brain,
                                                std::optional<std::string_view> model,
                                                std::optional<std::string_view> endpoint,
                                                const allowlist::Allowlist& list);

// Whether a text is a public IPv4 or IPv6 address (not private, shared, loopback, link-local,
// documentation, benchmarking, relay or multicast); host names are not.
[[nodiscard]] bool public_provider_address(std::string_view text);

// Whether the region gate applies to a control plane at `url`: false for no URL, one that does
// not parse or has no host, and loopback names and addresses; true for every other host.
[[nodiscard]] bool brain_region_gate_applies(std::optional<std::string_view> url);

}  // namespace region_gate::policy
