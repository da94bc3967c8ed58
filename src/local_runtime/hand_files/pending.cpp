// Temporary: the notebook operations have not reached this branch yet.
#include "local_runtime/hand_files/arms.hpp"

namespace local_runtime::hand_files {

namespace {
HandFileError unavailable() {
  return HandFileError::make("hand_runtime_unsupported", "not available in this build");
}
}  // namespace

ToolResult read_notebook(const ToolCall&, std::string_view) {
  return std::unexpected(unavailable());
}
ToolResult edit_notebook_cell(const ToolCall&, std::string_view) {
  return std::unexpected(unavailable());
}
}  // namespace local_runtime::hand_files
