#pragma once
// The file commands: list, read and write files of the authorized workspaces through the home's
// service.

#include <expected>
#include <string>

#include "orrery_client/cli/commands.hpp"

namespace orrery_client::cli {

// Runs one `fs` subcommand; gives the exit code.
[[nodiscard]] int fs_command(const Path& home, const FsCommand& command);

// The whole local file as UTF-8 text, or "read {path}: {reason}". Blocks on file I/O.
[[nodiscard]] std::expected<std::string, std::string> read_utf8_file(const Path& path);

}  // namespace orrery_client::cli
