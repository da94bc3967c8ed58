#pragma once
// The file commands: list, read and write files of the authorized workspaces through the home's
// service.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "orrery_client/cli/command.hpp"

namespace orrery_client::cli {

class CommandRegistry;

inline constexpr std::string_view kAboutFs = "Authorized workspace file operations";

struct FsList {
  std::string path;
};
struct FsRead {
  std::string path;
};
struct FsWrite {
  std::string path;
  std::optional<std::string> content;
  std::optional<Path> file;
};
using FsCommand = std::variant<FsList, FsRead, FsWrite>;
struct Fs {
  FsCommand command;
};

// Registration of `fs` at its place in the help.
void register_fs(CommandRegistry& registry);

// Runs one `fs` subcommand; gives the exit code.
[[nodiscard]] int fs_command(const Path& home, const FsCommand& command);

// The whole local file's bytes, or "read {path}: {reason}" (a directory, an open or read
// failure). Blocks on file I/O.
[[nodiscard]] std::expected<std::string, std::string> read_file_bytes(const Path& path);

// The whole local file as UTF-8 text, or "read {path}: {reason}". Blocks on file I/O.
[[nodiscard]] std::expected<std::string, std::string> read_utf8_file(const Path& path);

}  // namespace orrery_client::cli
