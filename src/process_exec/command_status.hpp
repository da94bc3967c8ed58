#pragma once
// The state of a command as callers see it.

#include <cstdint>

namespace process_exec {

// Which of the three states a command is in.
enum class CommandStatusKind { Running, Exited, Canceled };

// Running; Exited with its code (128 + signal number when a signal ended it); or Canceled,
// which carries no code.
struct CommandStatus {
  CommandStatusKind kind = CommandStatusKind::Running;
  std::int32_t code = 0;  // meaningful for Exited only

  // The status of a command that has not ended.
  static CommandStatus running() { return {}; }
  // The status of a command that ended with `code`.
  static CommandStatus exited(std::int32_t code) { return {CommandStatusKind::Exited, code}; }
  // The status of a command that was stopped on request.
  static CommandStatus canceled() { return {CommandStatusKind::Canceled, 0}; }

  // Whether the command has not ended yet.
  [[nodiscard]] bool is_running() const { return kind == CommandStatusKind::Running; }
  friend bool operator==(const CommandStatus&, const CommandStatus&) = default;
};

}  // namespace process_exec
