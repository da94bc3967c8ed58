#pragma once
// The direct-session sidecar started through the `cli direct-sessions` words.

#include <string>
#include <string_view>
#include <vector>

namespace orrery_client::direct_sidecar {

inline constexpr std::string_view kDirectSessionsUnavailable =
    "error: the direct-session sidecar is not available in this build";

// Runs the sidecar with all the words after `cli`; returns the exit code. Not part of this
// build yet: prints one line and returns 1.
[[nodiscard]] int run(const std::vector<std::string>& words);

}  // namespace orrery_client::direct_sidecar
