#pragma once
// The step families the engine executes (`Wave1StepFamily`) and the control keywords that end a
// scope instead of naming a node.

#include <array>
#include <cstdint>
#include <string_view>

namespace workflow_engine::validation {

enum class Wave1StepFamily : std::uint8_t {
  Set,
  Branch,
  Loop,
  Service,
  Api,
  Component,
  Tool,
  Llm,
  Actor,
  Download,
  Unzip,
  Write,
  Subflow,
  GraphPatch,
  Score,
  Grow,
  Channel,
  Topology,
  Pause,
  Review,
  Stop,
  Noop,
  Host,
};

// The family's name as messages show it ("API" and "LLM" in capitals).
[[nodiscard]] std::string_view as_str(Wave1StepFamily family);

inline constexpr std::string_view kBreak = "BREAK";
inline constexpr std::string_view kExitBranch = "EXIT_BRANCH";
inline constexpr std::string_view kReturn = "RETURN";
inline constexpr std::array<std::string_view, 3> kControlKeywords = {kBreak, kExitBranch, kReturn};

[[nodiscard]] bool is_control_keyword(std::string_view text);

}  // namespace workflow_engine::validation
