#include "process_exec/exec_error.hpp"

#include <array>
#include <cerrno>
#include <utility>

#include <fmt/format.h>

namespace process_exec {

namespace {

struct CodeEntry {
  ExecErrorCode code;
  std::string_view text;
  std::string_view sentence;  // empty where the message depends on the case
};

constexpr std::array<CodeEntry, 7> kCodes = {{
    {ExecErrorCode::CommandInvalid, "command_invalid", kCommandInvalidMessage},
    {ExecErrorCode::ProgramNotFound, "program_not_found", ""},
    {ExecErrorCode::Io, "io", ""},
    {ExecErrorCode::StdinClosed, "stdin_closed", kStdinClosedMessage},
    {ExecErrorCode::PtyUnsupported, "pty_unsupported", kPtyUnsupportedMessage},
    {ExecErrorCode::ResizeUnsupported, "resize_unsupported", kResizeUnsupportedMessage},
    {ExecErrorCode::TerminalInvalid, "terminal_invalid", kTerminalInvalidMessage},
}};

const CodeEntry& entry(ExecErrorCode code) {
  for (const auto& e : kCodes) {
    if (e.code == code) {
      return e;
    }
  }
  return kCodes[2];  // every enumerator has a row; Io is the fallback for a corrupted value
}

}  // namespace

std::string_view exec_error_code_text(ExecErrorCode code) {
  return entry(code).text;
}

ExecError make_exec_error(ExecErrorCode code) {
  return ExecError{code, std::string(entry(code).sentence)};
}

ExecError make_exec_error(ExecErrorCode code, std::string message) {
  return ExecError{code, std::move(message)};
}

ExecError make_io_error(std::string_view label, int errno_value) {
  std::error_code source(errno_value, std::generic_category());
  ExecError error =
      make_exec_error(ExecErrorCode::Io, fmt::format("{}: {}", label, source.message()));
  error.source = source;
  return error;
}

ExecError ExecError::from_spawn(std::error_code source, std::string program) {
  ExecError error;
  if (source == std::errc::no_such_file_or_directory) {
    error = make_exec_error(ExecErrorCode::ProgramNotFound,
                            fmt::format("{}{}", kProgramNotFoundPrefix, program));
  } else {
    error = make_exec_error(ExecErrorCode::Io, fmt::format(fmt::runtime(kSpawnFailedFormat),
                                                           program, source.message()));
  }
  error.source = source;
  error.program = std::move(program);
  return error;
}

ExecError ExecError::with_program(std::string program) && {
  this->program = std::move(program);
  return std::move(*this);
}

}  // namespace process_exec
