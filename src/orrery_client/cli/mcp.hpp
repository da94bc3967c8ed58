#pragma once
// The MCP entries of the command line: the delegation server on standard input and output, and
// the internal Dezi servers the backend and the Worker start for one run.

#include <optional>
#include <string>
#include <string_view>

#include "orrery_client/cli/command.hpp"

namespace orrery_client::cli {

class CommandRegistry;

inline constexpr std::string_view kAboutMcp =
    "Standard MCP stdio entry for external task delegation (e.g. Codex)";
inline constexpr std::string_view kAboutHandMcp =
    "Internal Dezi MCP entry started by the backend for one native run";

struct Mcp {};
struct HandMcp {
  std::string run;
};
struct WorkerHandMcp {
  Path workspace;
  bool read_only = false;
  std::string capabilities;
  std::optional<std::string> scope_json;
  std::optional<Path> journal_file;
  std::optional<Path> fixed_action_file;
  std::optional<Path> writes_dir;
  std::optional<std::string> writer_json;
  std::optional<Path> hand_config;
};

// Registrations of `mcp`, `hand-mcp` and `worker-hand-mcp`, each at its place in the help.
void register_mcp(CommandRegistry& registry);
void register_hand_mcp(CommandRegistry& registry);
void register_worker_hand_mcp(CommandRegistry& registry);

}  // namespace orrery_client::cli
