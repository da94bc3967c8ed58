#pragma once
// The command-line grammar of the declarative command tree: parses the whole argument vector
// into the root record, or says what the parser printed and with which exit status it ends.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "orrery_client/cli/command.hpp"

namespace orrery_client::cli {

inline constexpr std::string_view kRootName = "orrery-client";
inline constexpr std::string_view kRootVersion = "0.1.0";
inline constexpr std::string_view kRootAbout = "Headless Orrery local client candidate";

// What a parse that yields no command prints and how the process ends: help and version go
// to standard output with status 0; usage errors and help shown in place of a missing
// subcommand go to standard error with status 2.
struct ParseExit {
  int code = 2;
  std::string out;
  std::string err;
};

// Parses the whole argument vector (position 0 is the program path). Pure: prints nothing and
// touches nothing; the caller prints `out`/`err` of a ParseExit and exits with its code.
[[nodiscard]] std::expected<Cli, ParseExit> parse_command_line(
    const std::vector<std::string>& args);

}  // namespace orrery_client::cli
