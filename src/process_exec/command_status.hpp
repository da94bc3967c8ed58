#pragma once
// The state of a command as callers see it.

#include <cstdint>

namespace process_exec {

enum class CommandStatusKind { Running, Exited, Canceled };

// Running; Exited with its code (128 + signal number when a signal ended it); or Canceled,
// which carries no code.
struct CommandStatus {
  CommandStatusKind kind = CommandStatusKind::Running;
  std::int32_t code = 0;  // meaningful for Exited only

  static CommandStatus running() { return {}; }
  static CommandStatus exited(std::int32_t code) { return {CommandStatusKind::Exited, code}; }
  static CommandStatus canceled() { return {CommandStatusKind::Canceled, 0}; }

  [[nodiscard]] bool is_running() const { return kind == CommandStatusKind::Running; }
  friend bool operator==(const CommandStatus&, const CommandStatus&) = default;
};

}  // namespace process_exec
