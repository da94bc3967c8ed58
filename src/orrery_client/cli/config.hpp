#pragma once
// The config command: shows the running service's configuration, or sends it a patch.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orrery_client/cli/command.hpp"

namespace orrery_client::cli {

class CommandRegistry;

inline constexpr std::string_view kAboutConfig =
    "Show saved and live configuration, including when changes take effect";

// `config set`: every option optional; the handler requires at least one.
struct ConfigSet {
  std::optional<Path> workspace;
  std::optional<std::string> listen;
  std::vector<Path> workspaces;
  std::optional<std::string> ai;
  std::optional<Path> ai_file;
  std::optional<std::string> cloud;
  std::optional<Path> cloud_file;
};
using ConfigCommand = std::variant<ConfigSet>;
struct Config {
  std::optional<ConfigCommand> command;
};

// Registration of `config` at its place in the help.
void register_config(CommandRegistry& registry);

inline constexpr std::string_view kConfigSetNothing =
    "provide --workspace, --listen, --workspaces, --ai/--ai-file and/or --cloud/--cloud-file";

// `config` alone: GET /v1/config printed as indented JSON. `config set`: the patch of the given
// options, checked locally first, PUT to the service; the answer printed without secrets.
// Gives the exit code (0, or 1 after an "error: " line).
[[nodiscard]] int config_command(const Path& home, const Config& command);

}  // namespace orrery_client::cli
