#pragma once
// The system-level gateway service commands: `server` (install, upgrade, status) and the
// internal `server-entrypoint` its systemd units start.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "orrery_client/cli/command.hpp"

namespace orrery_client::cli {

class CommandRegistry;

inline constexpr std::string_view kAboutServer =
    "Diriru Dizevoz (Linux, as root): install, upgrade or inspect the system-level Orrery gateway "
    "service";
inline constexpr std::string_view kAboutServerEntrypoint =
    "Internal: the Diriru Dizevoz systemd `ExecStart` (`orrery-server.service`, Worker units)";
inline constexpr std::string_view kServerLinuxOnly =
    "[orrery-server] the Diriru Dizevoz installs on Linux only";

struct ServerInstall {
  std::string cloud;
  bool token_stdin = false;
  std::string runtime_user;
  std::optional<Path> data_root;
  std::optional<Path> project_root;
  std::uint16_t gateway_port = 9209;
  Path pack;
};
struct ServerUpgrade {
  std::optional<Path> data_root;
  Path pack;
};
struct ServerStatus {
  std::optional<Path> data_root;
};
using ServerCommand = std::variant<ServerInstall, ServerUpgrade, ServerStatus>;
struct Server {
  ServerCommand command;
};

struct ServerEntrypoint {
  bool dry_run = false;
  std::string role;
  std::optional<std::string> instance;
};

// Registrations of `server` and `server-entrypoint`, each at its place in the help.
void register_server(CommandRegistry& registry);
void register_server_entrypoint(CommandRegistry& registry);

}  // namespace orrery_client::cli
