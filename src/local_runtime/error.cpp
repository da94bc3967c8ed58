#include "local_runtime/error.hpp"

#include <array>
#include <utility>

#include "base/utf8_lossy.hpp"
#include "process_exec/exec_error.hpp"
#include "workspace_fs/error.hpp"

namespace local_runtime {
namespace {

constexpr std::array<std::string_view, 18> kCodeTexts = {
    "config",
    "path_escape",
    "not_found",
    "not_a_directory",
    "not_a_file",
    "invalid_path",
    "command_invalid",
    "program_not_found",
    "operation_not_found",
    "paused",
    "io",
    "too_large",
    "invalid_image",
    "stdin_closed",
    "stop_unconfirmed",
    "pty_unsupported",
    "resize_unsupported",
    "terminal_invalid",
};

RuntimeErrorCode from_fs_code(workspace_fs::FsErrorCode code) {
  using K = workspace_fs::FsErrorCode;
  switch (code) {
    case K::PathEscape:
      return RuntimeErrorCode::PathEscape;
    case K::NotFound:
      return RuntimeErrorCode::NotFound;
    case K::NotADirectory:
      return RuntimeErrorCode::NotADirectory;
    case K::NotAFile:
      return RuntimeErrorCode::NotAFile;
    case K::InvalidPath:
      return RuntimeErrorCode::InvalidPath;
    case K::Io:
      return RuntimeErrorCode::Io;
    case K::TooLarge:
      return RuntimeErrorCode::TooLarge;
    case K::InvalidImage:
      return RuntimeErrorCode::InvalidImage;
  }
  return RuntimeErrorCode::Io;
}

RuntimeErrorCode from_exec_code(process_exec::ExecErrorCode code) {
  using C = process_exec::ExecErrorCode;
  switch (code) {
    case C::CommandInvalid:
      return RuntimeErrorCode::CommandInvalid;
    case C::ProgramNotFound:
      return RuntimeErrorCode::ProgramNotFound;
    case C::Io:
      return RuntimeErrorCode::Io;
    case C::StdinClosed:
      return RuntimeErrorCode::StdinClosed;
    case C::PtyUnsupported:
      return RuntimeErrorCode::PtyUnsupported;
    case C::ResizeUnsupported:
      return RuntimeErrorCode::ResizeUnsupported;
    case C::TerminalInvalid:
      return RuntimeErrorCode::TerminalInvalid;
  }
  return RuntimeErrorCode::Io;
}

}  // namespace

std::string_view runtime_error_code_text(RuntimeErrorCode code) {
  const auto index = static_cast<std::size_t>(code);
  return index < kCodeTexts.size() ? kCodeTexts[index] : kCodeTexts[10];
}

RuntimeError make_runtime_error(RuntimeErrorCode code, std::string message) {
  return RuntimeError{code, std::move(message), std::nullopt};
}

RuntimeError config_error(std::string message) {
  return make_runtime_error(RuntimeErrorCode::Config, std::move(message));
}

RuntimeError RuntimeError::from_io(std::error_code error) {
  return make_runtime_error(RuntimeErrorCode::Io, error.message());
}

RuntimeError RuntimeError::from_fs(const workspace_fs::FsError& error) {
  RuntimeError out = make_runtime_error(from_fs_code(error.code), error.display());
  if (error.path) {
    out.detail = base::utf8_lossy::decode(error.path->native());
  }
  out.changed = error.changed;
  return out;
}

RuntimeError RuntimeError::from_exec(const process_exec::ExecError& error) {
  RuntimeError out = make_runtime_error(from_exec_code(error.code), error.message);
  out.detail = error.program;
  out.changed = error.changed;
  return out;
}

}  // namespace local_runtime
