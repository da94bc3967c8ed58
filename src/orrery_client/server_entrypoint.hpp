#pragma once
// The Diriru Dizevoz entry started by its systemd units, and the operator's installer.

#include <optional>
#include <string>
#include <string_view>

namespace orrery_client::server_entrypoint {

inline constexpr std::string_view kServerEntrypointUnavailable =
    "error: the Diriru Dizevoz entrypoint is not available in this build";
inline constexpr std::string_view kServerInstallerUnavailable =
    "error: the Diriru Dizevoz installer is not available in this build";

// Options of the `server-entrypoint` command.
struct Options {
  bool dry_run = false;
  std::string role;
  std::optional<std::string> instance;
};

// Runs the entry for the role; returns the exit code. Not part of this build yet: prints one
// line and returns 1.
[[nodiscard]] int run(const Options& options);

// Runs a `server` subcommand on Linux; returns the exit code. Not part of this build yet:
// prints one line and returns 1.
[[nodiscard]] int run_installer();

}  // namespace orrery_client::server_entrypoint
