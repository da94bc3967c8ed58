#pragma once
// The AI commands: start, follow, continue, accept, list and show AI runs and tasks of the
// home's service.

#include <string>

#include "client_access/client.hpp"
#include "orrery_client/cli/commands.hpp"

namespace orrery_client::cli {

// Runs one `ai` subcommand against the home's service; gives the exit code.
[[nodiscard]] int ai_command(const Path& home, const AiCommand& command);

// Follows the run until it leaves "running" (20 ms polls): "completed" prints its output (or
// the record) and gives 0, "canceled" gives 143, any other state prints the record and gives 1.
[[nodiscard]] int finish_ai_run(const client_access::client::LocalClient& client,
                                const std::string& id);

}  // namespace orrery_client::cli
