#pragma once
// The AI commands: start, follow, continue, accept, list and show AI runs and tasks of the
// home's service.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "client_access/client.hpp"
#include "orrery_client/cli/command.hpp"

namespace orrery_client::cli {

class CommandRegistry;

inline constexpr std::string_view kAboutAi =
    "Local Derod API diagnostic entry (not Orrery server scheduling)";

struct AiRun {
  std::string connection;
  std::string prompt;
  bool allow_commands = false;
  std::optional<std::string> lease;
  std::optional<std::string> workspace;
  std::optional<std::string> model;
  std::optional<std::string> submit_key;
  bool detach = false;
};
struct AiGet {
  std::string id;
};
struct AiList {};
struct AiCancel {
  std::string id;
};
struct AiTasks {};
struct AiTask {
  std::string id;
};
struct AiContinue {
  std::string id;
  std::string prompt;
  std::optional<std::string> submit_key;
  bool detach = false;
};
struct AiAccept {
  std::string id;
  std::string decision;
  std::optional<std::string> note;
};
struct AiCapabilities {};
using AiCommand = std::
    variant<AiRun, AiGet, AiList, AiCancel, AiTasks, AiTask, AiContinue, AiAccept, AiCapabilities>;
struct Ai {
  AiCommand command;
};

// Registration of `ai` at its place in the help.
void register_ai(CommandRegistry& registry);

// Runs one `ai` subcommand against the home's service; gives the exit code.
[[nodiscard]] int ai_command(const Path& home, const AiCommand& command);

// Follows the run until it leaves "running" (20 ms polls): "completed" prints its output (or
// the record) and gives 0, "canceled" gives 143, any other state prints the record and gives 1.
[[nodiscard]] int finish_ai_run(const client_access::client::LocalClient& client,
                                const std::string& id);

}  // namespace orrery_client::cli
