#pragma once
// Where the gateway keeps the device's local share state.

#include <filesystem>
#include <optional>
#include <string_view>

namespace local_gateway::config {

inline constexpr std::string_view kShareStateDirVariable = "ORRERY_LOCAL_SHARE_STATE_DIR";
inline constexpr std::string_view kShareStateFolder = ".orrery";

// ORRERY_LOCAL_SHARE_STATE_DIR when set and non-empty; else HOME (set and non-empty) joined with
// ".orrery"; else nothing. Reads the environment only.
[[nodiscard]] std::optional<std::filesystem::path> default_state_dir();

}  // namespace local_gateway::config
