#pragma once
// The error value of the Dezi's file tools: a stable snake-case code and a message.

#include <string>
#include <string_view>

namespace workspace_fs {
struct FsError;
}  // namespace workspace_fs

namespace local_runtime::hand_files {

// A file-tool refusal. Displays as "<code>: <message>".
struct HandFileError {
  std::string code;
  std::string message;

  // An error with `code` and `message`.
  [[nodiscard]] static HandFileError make(std::string_view code, std::string_view message);
  // The file error's code text and display text.
  [[nodiscard]] static HandFileError from_fs(const workspace_fs::FsError& e);
  [[nodiscard]] std::string display() const;
};

}  // namespace local_runtime::hand_files
