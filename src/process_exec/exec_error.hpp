#pragma once
// The error of every process operation: a stable code, the sentence shown, and where known the
// program it is about and the operating-system error behind it.

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace process_exec {

inline constexpr std::string_view kCommandInvalidMessage = "command argv must start with a program";
inline constexpr std::string_view kProgramNotFoundPrefix = "program not found: ";
inline constexpr std::string_view kSpawnFailedFormat = "failed to spawn {}: {}";
inline constexpr std::string_view kNoPidMessage =
    "spawned process exited before a pid was assigned";
// The detail of a start refused because a text holds a NUL character.
inline constexpr std::string_view kNulDetailFormat = "{} holds a NUL character";
inline constexpr std::string_view kNulPartArgument = "an argument";
inline constexpr std::string_view kNulPartCwd = "the working folder";
inline constexpr std::string_view kNulPartEnvironment = "an environment entry";
inline constexpr std::string_view kStdinClosedMessage = "command stdin is closed";
inline constexpr std::string_view kPtyUnsupportedMessage =
    "PTY closeStdin needs canonical mode with VEOF enabled; use application input or stop in raw "
    "mode";
inline constexpr std::string_view kResizeUnsupportedMessage =
    "pipe sessions have no terminal to resize";
inline constexpr std::string_view kTerminalInvalidMessage =
    "terminal cols and rows must be between 1 and 5000";

// Labels of I/O failures; the message is "<label>: <operating-system error text>".
namespace io_label {
inline constexpr std::string_view kOpenPty = "open PTY";
inline constexpr std::string_view kPtyNonblocking = "PTY nonblocking";
inline constexpr std::string_view kRegisterPty = "register PTY";
inline constexpr std::string_view kResizePty = "resize PTY";
inline constexpr std::string_view kReadPtyLineDiscipline = "read PTY line discipline";
inline constexpr std::string_view kWriteStdin = "write command stdin";
inline constexpr std::string_view kFlushStdin = "flush command stdin";
inline constexpr std::string_view kWritePtyEof = "write PTY EOF";
inline constexpr std::string_view kCloseStdin = "close command stdin";
}  // namespace io_label

// The kinds of process errors; each has one stable code text (exec_error_code_text).
enum class ExecErrorCode {
  CommandInvalid,     // "command_invalid"
  ProgramNotFound,    // "program_not_found"
  Io,                 // "io"
  StdinClosed,        // "stdin_closed"
  PtyUnsupported,     // "pty_unsupported"
  ResizeUnsupported,  // "resize_unsupported"
  TerminalInvalid,    // "terminal_invalid"
};

// The stable code text of a kind, as callers report it.
[[nodiscard]] std::string_view exec_error_code_text(ExecErrorCode code);

// One process error. Its display text is exactly `message`.
struct ExecError {
  ExecErrorCode code = ExecErrorCode::Io;
  std::string message;
  std::string detail;
  bool changed = false;                   // whether anything was started or changed
  std::optional<std::string> program;     // the program the error is about
  std::optional<std::error_code> source;  // the operating-system error behind it

  // The stable code text of `code`.
  [[nodiscard]] std::string_view code_text() const { return exec_error_code_text(code); }
  // The error of a failed start: program not found for ENOENT, else "failed to spawn
  // <program>: <error>". Carries the program and the operating-system error.
  static ExecError from_spawn(std::error_code source, std::string program);
  // This error with the program attached.
  [[nodiscard]] ExecError with_program(std::string program) &&;
};

// An error of a kind with a fixed sentence (every kind but ProgramNotFound and Io), with that
// sentence as message.
[[nodiscard]] ExecError make_exec_error(ExecErrorCode code);
// An error with its own message (ProgramNotFound, Io).
[[nodiscard]] ExecError make_exec_error(ExecErrorCode code, std::string message);
// An I/O error "<label>: <text of errno_value>" carrying that error.
[[nodiscard]] ExecError make_io_error(std::string_view label, int errno_value);

}  // namespace process_exec
