#pragma once
// The Dezi runtime's entry for the words `hand`, `brain` and `vuzed-avov`: it builds the verbs'
// environment, runs the verb dispatcher on a worker thread raced against Ctrl-C and SIGTERM, and
// turns the verb's outcome into the process's exit status and last line.

#include <string>
#include <string_view>
#include <vector>

#include "local_gateway/satellite/brain_hand/cli.hpp"

namespace orrery_cli::hand {

// Exit status of a run ended by Ctrl-C and by SIGTERM.
inline constexpr int kInterruptedExit = 130;
inline constexpr int kTerminatedExit = 143;

// Reports an outcome of the words `word` + `words` on `env`'s error writer; gives the exit code.
[[nodiscard]] int report(std::string_view word,
                         const std::vector<std::string>& words,
                         const local_gateway::satellite::brain_hand::cli::HandCli& outcome,
                         const local_gateway::satellite::brain_hand::cli::HandCliEnv& env);

// Runs the Dezi runtime verbs for `word` (hand, brain or vuzed-avov) with the words after it;
// returns the exit code.
int run(std::string_view word, const std::vector<std::string>& words);

}  // namespace orrery_cli::hand
