#pragma once
// The declarative command tree: the internal relay entry, the parse, and the dispatch of each
// command with the exit conventions of the command line.

#include <string>
#include <string_view>
#include <vector>

#include "orrery_client/cli/command.hpp"

namespace orrery_client::cli {

inline constexpr std::string_view kRelayEntryWord = "worker-vuzed-avov-relay-mcp";

// Runs the command tree over the whole argument vector (position 0 included); returns the exit
// code. Prints results on standard output and every message on standard error.
[[nodiscard]] int run(const std::vector<std::string>& args);

// Runs one parsed command; returns the exit code.
[[nodiscard]] int dispatch(const Cli& cli);

}  // namespace orrery_client::cli
