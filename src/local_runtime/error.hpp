#pragma once
// The error of every local runtime and client configuration operation that is not a Dezi tool
// result: a stable code, the whole display text and, for converted errors, the path or program.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace process_exec {
struct ExecError;
}  // namespace process_exec

namespace workspace_fs {
struct FsError;
}  // namespace workspace_fs

namespace local_runtime {

// The eighteen codes in their fixed order; each has one stable text (runtime_error_code_text).
enum class RuntimeErrorCode : std::uint8_t {
  Config = 0,              // "config"
  PathEscape = 1,          // "path_escape"
  NotFound = 2,            // "not_found"
  NotADirectory = 3,       // "not_a_directory"
  NotAFile = 4,            // "not_a_file"
  InvalidPath = 5,         // "invalid_path"
  CommandInvalid = 6,      // "command_invalid"
  ProgramNotFound = 7,     // "program_not_found"
  OperationNotFound = 8,   // "operation_not_found"
  Paused = 9,              // "paused"
  Io = 10,                 // "io"
  TooLarge = 11,           // "too_large"
  InvalidImage = 12,       // "invalid_image"
  StdinClosed = 13,        // "stdin_closed"
  StopUnconfirmed = 14,    // "stop_unconfirmed"
  PtyUnsupported = 15,     // "pty_unsupported"
  ResizeUnsupported = 16,  // "resize_unsupported"
  TerminalInvalid = 17,    // "terminal_invalid"
};

// The stable code text of a code ("config", "path_escape", ...).
[[nodiscard]] std::string_view runtime_error_code_text(RuntimeErrorCode code);

// One runtime error. Its display text is `message` alone; `detail` holds the path of a converted
// workspace error or the program of a converted process error and is never shown with it.
// `changed` says whether anything was started or changed before the failure.
struct RuntimeError {
  RuntimeErrorCode code = RuntimeErrorCode::Io;
  std::string message;
  std::optional<std::string> detail;
  bool changed = false;

  // The code as text.
  [[nodiscard]] std::string_view code_text() const { return runtime_error_code_text(code); }
  // The display text: the message alone.
  [[nodiscard]] const std::string& display() const { return message; }

  // An operating-system I/O error: code io, its text as message, no detail.
  [[nodiscard]] static RuntimeError from_io(std::error_code error);
  // A workspace file error: the code of the same name, its display text as message, its path
  // (invalid UTF-8 shown as U+FFFD) as detail.
  [[nodiscard]] static RuntimeError from_fs(const workspace_fs::FsError& error);
  // A process error: its code mapped in declared order onto command_invalid,
  // program_not_found, io, stdin_closed, pty_unsupported, resize_unsupported,
  // terminal_invalid; its message; its program as detail.
  [[nodiscard]] static RuntimeError from_exec(const process_exec::ExecError& error);
  friend bool operator==(const RuntimeError&, const RuntimeError&) = default;
};

// Builds an error with its code and message and no detail.
[[nodiscard]] RuntimeError make_runtime_error(RuntimeErrorCode code, std::string message);
// A configuration error: code config, `message`, no detail.
[[nodiscard]] RuntimeError config_error(std::string message);

}  // namespace local_runtime
