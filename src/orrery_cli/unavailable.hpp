#pragma once
// Entry points of the native command line whose verbs are not part of this build. Each prints one
// line on standard error naming what is missing and returns 1, doing nothing else.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orrery_cli/env.hpp"
#include "orrery_cli/hand.hpp"

namespace orrery_cli {

inline constexpr std::string_view kControlUnavailable =
    "error: the devazuziv control command line is not available in this build";
inline constexpr std::string_view kVerbsUnavailable =
    "error: the native command-line verbs are not available in this build";
inline constexpr std::string_view kPacksUnavailable =
    "error: the pack verbs are not available in this build";
inline constexpr std::string_view kHandRuntimeUnavailable =
    "error: the Dezi runtime is not available in this build";
inline constexpr std::string_view kHandKeeperUnavailable =
    "error: the Dezi keeper is not available in this build";
inline constexpr std::string_view kHandGrantsUnavailable =
    "error: the Dezi grants command is not available in this build";
inline constexpr std::string_view kHandUpdateUnavailable =
    "error: the Dezi keeper's update is not available in this build";

// The provider-connection activation hook handed to the verb table: given the environment, a
// connection id and the first-run discovery snapshot, a report object or an error text.
using ActivationHook = std::expected<nlohmann::json, std::string> (*)(
    const Env& env, std::string_view connection_id, const nlohmann::json& snapshot);

namespace control {
// Runs the devazuziv control command line; returns the exit code.
int run(const Env& env);
}  // namespace control

// Runs the native verb table with the words after `cli`; returns the exit code.
int run_with_activation(const std::vector<std::string>& words, ActivationHook hook);

namespace packs {
// Runs the pack verbs with the words after "packs"; returns the exit code.
int main(const std::vector<std::string>& words);
}  // namespace packs

namespace hand_keeper {
// Runs the Dezi keeper's action with the words after "keeper"; returns the exit code.
int main(const std::vector<std::string>& words);
// Runs the keeper's staged update with the words after "update"; returns the exit code.
int update_main(const std::vector<std::string>& words);
}  // namespace hand_keeper

namespace hand_grants_cli {
// Runs the Dezi grants command with the words after "grants"; returns the exit code.
int run(const std::vector<std::string>& words);
}  // namespace hand_grants_cli

}  // namespace orrery_cli
