#pragma once
// What the configuration means right now, without showing a secret: when edited parts take
// effect, the runtime's status, whether a section can be used, and masking of secret members.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace local_runtime::config {

// Secret member names, matched exactly; their non-empty string values are shown as kSecretMask.
inline constexpr std::array<std::string_view, 6> kSecretFields = {
    "token", "apiKey", "secret", "api_key", "password", "credential"};
inline constexpr std::string_view kSecretMask = "***";

inline constexpr std::string_view kCapabilityAi = "AI";
inline constexpr std::string_view kCapabilityCloud = "Cloud";
inline constexpr std::string_view kCapabilityNotConfigured = "not configured";
inline constexpr std::string_view kCloudConfiguredFormat =
    "{} configured; registration is explicit";
inline constexpr std::string_view kNotDeliveredFormat = "this candidate does not deliver {}";
inline constexpr std::string_view kCapabilityInvalidFormat =
    "invalid {} configuration: expected object or null, got {}";

inline constexpr std::string_view kEffectUnchanged = "unchanged";
inline constexpr std::string_view kEffectRootLive =
    "already live for new file and command operations; in-flight commands keep their original cwd";
inline constexpr std::string_view kEffectListenSaved =
    "saved now; the bind address changes only on the next backend start";
inline constexpr std::string_view kEffectListenUnchanged =
    "unchanged; current process keeps its existing bind";
inline constexpr std::string_view kEffectAiLive =
    "already live for new AI runs; in-flight runs keep the connection, workspace and device "
    "captured at start";
inline constexpr std::string_view kEffectInFlight =
    "keep the cwd captured when they started; they are not moved to another workspace";

// Whether a configuration section can be used now, and why (or why not).
struct CapabilityStatus {
  bool available = false;
  std::string reason;

  // {"available", "reason"} in that order.
  [[nodiscard]] nlohmann::ordered_json to_json() const;
  friend bool operator==(const CapabilityStatus&, const CapabilityStatus&) = default;
};

// When each edited part of the configuration takes effect.
struct ConfigEffective {
  std::string workspace_root;
  std::string listen;
  std::string ai;
  std::string in_flight_commands;

  // The sentences for the three change flags.
  [[nodiscard]] static ConfigEffective describe(bool workspace_root_changed,
                                                bool listen_changed,
                                                bool ai_changed);
  // The four members in order.
  [[nodiscard]] nlohmann::ordered_json to_json() const;
  friend bool operator==(const ConfigEffective&, const ConfigEffective&) = default;
};

// The running runtime's report about itself.
struct RuntimeStatus {
  std::filesystem::path workspace_root;
  bool workspace_ok = false;
  std::vector<std::filesystem::path> workspaces;
  std::string listen;
  CapabilityStatus ai;
  CapabilityStatus cloud;
  bool accepting = true;
  bool paused = false;  // always !accepting
  std::uint64_t execution_count = 0;

  // The nine members in order; paths as lossy UTF-8 text.
  [[nodiscard]] nlohmann::ordered_json to_json() const;
  // The same members in a byte-ordered object, built directly (no ordered copy to convert), for
  // answers whose keys are written in byte order.
  [[nodiscard]] nlohmann::json to_sorted_json() const;
};

// The status of the section `name` ("AI", "Cloud", or another) over its value (null pointer for
// an absent section). Pure.
[[nodiscard]] CapabilityStatus capability_status(std::string_view name,
                                                 const nlohmann::json* value);
// True for the six secret member names.
[[nodiscard]] bool is_secret_field(std::string_view name);
// `value` as compact JSON for a refusal that quotes it: secret members masked, then the text
// passed through the shared redaction, so a key pasted into a malformed section is not shown.
[[nodiscard]] std::string quoted_value(const nlohmann::json& value);
// A copy of `value` whose secret members holding non-empty strings read "***", at any depth.
[[nodiscard]] nlohmann::json redact_secret_fields(const nlohmann::json& value);

}  // namespace local_runtime::config
