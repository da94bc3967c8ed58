#pragma once
// Workflow versions (`WorkflowVersion`), the accepted version strings, the compatibility profile
// of a version, and the six document profiles. Pure; any thread.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace workflow_engine::validation {

// A Workflow version, ordered by major and then minor.
struct WorkflowVersion {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;

  // "major.minor", split at the first "."; each part one optional "+" and one or more ASCII
  // digits up to 65535. Anything else (a second ".", white space, "-", an empty part) is nothing.
  [[nodiscard]] static std::optional<WorkflowVersion> parse(std::string_view text);
  auto operator<=>(const WorkflowVersion&) const = default;
};

// The 19 accepted version strings, compared byte for byte ("3.11" is not among them).
[[nodiscard]] bool is_supported_workflow_version(std::string_view text);

// "canonical-4.2", "4.1-compatibility", "legacy-4.0" or "legacy-3.x" for every other text.
[[nodiscard]] std::string_view compatibility_profile(std::string_view version);

// The document profiles, matched exactly.
inline constexpr std::string_view kProfileGeneral = "general";
inline constexpr std::string_view kProfileFlowHost = "flow-host";
inline constexpr std::string_view kProfileApprovalCore = "approval-core";
inline constexpr std::string_view kProfileCompiledBrFlow = "compiled-br-flow";
inline constexpr std::string_view kProfileIdeAgent = "ide-agent";
inline constexpr std::string_view kProfileKilnworksDag = "kilnworks-dag";
inline constexpr std::array<std::string_view, 6> kDocumentProfiles = {
    kProfileApprovalCore, kProfileKilnworksDag, kProfileCompiledBrFlow,
    kProfileFlowHost,     kProfileGeneral,      kProfileIdeAgent};
// The profile list as messages show it.
inline constexpr std::string_view kDocumentProfileList =
    "approval-core, kilnworks-dag, compiled-br-flow, flow-host, general, ide-agent";

// True for one of the six document profiles.
[[nodiscard]] bool is_document_profile(std::string_view profile);

}  // namespace workflow_engine::validation
