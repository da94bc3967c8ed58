#pragma once
// The config command: shows the running service's configuration, or sends it a patch.

#include "orrery_client/cli/commands.hpp"

namespace orrery_client::cli {

inline constexpr std::string_view kConfigSetNothing =
    "provide --workspace, --listen, --workspaces, --ai/--ai-file and/or --cloud/--cloud-file";

// `config` alone: GET /v1/config printed as indented JSON. `config set`: the patch of the given
// options, checked locally first, PUT to the service; the answer printed without secrets.
// Gives the exit code (0, or 1 after an "error: " line).
[[nodiscard]] int config_command(const Path& home, const Config& command);

}  // namespace orrery_client::cli
