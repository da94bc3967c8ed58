// Temporary: the notebook operations and the workspace search have not reached this branch yet.
#include "local_runtime/hand_files/arms.hpp"
#include "local_runtime/hand_files/search.hpp"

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
std::expected<nlohmann::json, HandFileError> execute_hand_search(
    const workspace_fs::WorkspaceFs&,
    const nlohmann::json&,
    const orrery_protocol::hand::Authority*,
    std::optional<FileToolLimits>,
    const CallerHook&,
    const CancelHook&) {
  return std::unexpected(unavailable());
}

}  // namespace local_runtime::hand_files
