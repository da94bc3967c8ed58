#include "local_runtime/hand_files/hand_file_error.hpp"

#include <fmt/format.h>

#include "orrery_protocol/hand/permissions.hpp"
#include "workspace_fs/error.hpp"
#include "workspace_fs/patch.hpp"
#include "workspace_fs/scope.hpp"

namespace local_runtime::hand_files {

HandFileError HandFileError::make(std::string_view code, std::string_view message) {
  return HandFileError{std::string(code), std::string(message)};
}

HandFileError HandFileError::make(std::string_view code, std::string&& message) {
  return HandFileError{std::string(code), std::move(message)};
}

HandFileError HandFileError::from(const workspace_fs::FsError& error) {
  return make(error.code_text(), error.display());
}

HandFileError HandFileError::from(const orrery_protocol::hand::PermissionError& error) {
  return make(error.code_text(), error.message);
}

HandFileError HandFileError::from(const workspace_fs::ScopeError& error) {
  return make(error.code_text(), error.message);
}

HandFileError HandFileError::from(const workspace_fs::PatchError& error) {
  return make(error.code_text(), error.display());
}

std::string HandFileError::display() const {
  return fmt::format("{}: {}", code, message);
}

}  // namespace local_runtime::hand_files
