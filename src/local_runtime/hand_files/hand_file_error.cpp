#include "local_runtime/hand_files/hand_file_error.hpp"

#include <fmt/format.h>

#include "workspace_fs/error.hpp"

namespace local_runtime::hand_files {

HandFileError HandFileError::make(std::string_view code, std::string_view message) {
  return HandFileError{std::string(code), std::string(message)};
}

HandFileError HandFileError::from_fs(const workspace_fs::FsError& e) {
  return HandFileError{std::string(e.code()), e.display()};
}

std::string HandFileError::display() const {
  return fmt::format("{}: {}", code, message);
}

}  // namespace local_runtime::hand_files
