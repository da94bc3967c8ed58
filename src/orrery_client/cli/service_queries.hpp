#pragma once
// The commands that ask the home's running service one question and print its answer as
// indented JSON: status, lsp, pause, resume and executions.

#include <optional>
#include <string>
#include <string_view>

#include "orrery_client/cli/command.hpp"

namespace orrery_client::cli {

class CommandRegistry;

inline constexpr std::string_view kAboutStatus = "Show workspace and capability status";
inline constexpr std::string_view kAboutLsp =
    "Local Dezi LSP recommendations/configuration facts; never installs or starts a server";
inline constexpr std::string_view kAboutPause =
    "Refuse new executions; in-flight query and cancel continue";
inline constexpr std::string_view kAboutResume = "Accept new executions again";
inline constexpr std::string_view kAboutExecutions = "List executions owned by this backend";

struct Status {};
struct Lsp {
  std::optional<std::string> workspace;
};
struct Pause {};
struct Resume {};
struct Executions {};

// Registrations of the commands above, each at its place in the help.
void register_status(CommandRegistry& registry);
void register_lsp(CommandRegistry& registry);
void register_pause(CommandRegistry& registry);
void register_resume(CommandRegistry& registry);
void register_executions(CommandRegistry& registry);

}  // namespace orrery_client::cli
