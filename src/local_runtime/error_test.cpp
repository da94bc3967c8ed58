#include "local_runtime/error.hpp"

#include <cerrno>
#include <system_error>

#include <gtest/gtest.h>

#include "process_exec/exec_error.hpp"
#include "workspace_fs/error.hpp"

namespace local_runtime {
namespace {

TEST(RuntimeError, CodeTextsFollowTheFixedOrder) {
  const char* expected[] = {"config",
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
                            "terminal_invalid"};
  for (int i = 0; i < 18; ++i) {
    EXPECT_EQ(runtime_error_code_text(static_cast<RuntimeErrorCode>(i)), expected[i]);
  }
}

TEST(RuntimeError, ConvertsWorkspaceErrorsKeepingDisplayAndPath) {
  using workspace_fs::FsErrorCode;
  struct Case {
    FsErrorCode kind;
    const char* code;
  };
  const Case cases[] = {
      {FsErrorCode::PathEscape, "path_escape"},
      {FsErrorCode::NotFound, "not_found"},
      {FsErrorCode::NotADirectory, "not_a_directory"},
      {FsErrorCode::NotAFile, "not_a_file"},
      {FsErrorCode::InvalidPath, "invalid_path"},
      {FsErrorCode::Io, "io"},
      {FsErrorCode::TooLarge, "too_large"},
      {FsErrorCode::InvalidImage, "invalid_image"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto fs = workspace_fs::make_fs_error(c.kind, "boom");
    RuntimeError plain = RuntimeError::from_fs(fs);
    EXPECT_EQ(plain.code_text(), c.code);
    EXPECT_EQ(plain.message, "boom");
    EXPECT_FALSE(plain.detail.has_value());
    RuntimeError with_path = RuntimeError::from_fs(std::move(fs).with_path("/w/x"));
    EXPECT_EQ(with_path.message, "boom (/w/x)");
    EXPECT_EQ(with_path.display(), "boom (/w/x)");
    EXPECT_EQ(with_path.detail, "/w/x");
  }
}

TEST(RuntimeError, ConvertsProcessAndSystemErrors) {
  auto missing = process_exec::ExecError::from_spawn(
      std::error_code(ENOENT, std::generic_category()), "nosuch");
  RuntimeError converted = RuntimeError::from_exec(missing);
  EXPECT_EQ(converted.code_text(), "program_not_found");
  EXPECT_EQ(converted.message, "program not found: nosuch");
  EXPECT_EQ(converted.detail, "nosuch");

  struct Case {
    process_exec::ExecErrorCode code;
    const char* text;
  };
  using C = process_exec::ExecErrorCode;
  const Case cases[] = {{C::CommandInvalid, "command_invalid"},
                        {C::StdinClosed, "stdin_closed"},
                        {C::PtyUnsupported, "pty_unsupported"},
                        {C::ResizeUnsupported, "resize_unsupported"},
                        {C::TerminalInvalid, "terminal_invalid"}};
  for (const auto& c : cases) {
    auto e = RuntimeError::from_exec(process_exec::make_exec_error(c.code));
    EXPECT_EQ(e.code_text(), c.text);
    EXPECT_FALSE(e.detail.has_value());
  }
  auto io = RuntimeError::from_io(std::error_code(EACCES, std::generic_category()));
  EXPECT_EQ(io.code_text(), "io");
  EXPECT_EQ(io.message, std::error_code(EACCES, std::generic_category()).message());
}

}  // namespace
}  // namespace local_runtime
