// read_notebook and the three cell edits: the instruction limits of the issued scope, the
// notebook operations of the workspace, and the result objects.

#include <string>

#include <nlohmann/json.hpp>

#include "base/utf8_lossy.hpp"
#include "local_runtime/hand_files/args.hpp"
#include "local_runtime/hand_files/arms.hpp"
#include "orrery_protocol/hand/tools.hpp"
#include "workspace_fs/notebook.hpp"
#include "workspace_fs/ops.hpp"
#include "workspace_fs/scope.hpp"

namespace local_runtime::hand_files {

namespace {

using nlohmann::json;
using orrery_protocol::hand::FileTool;

inline constexpr std::string_view kIndexKey = "index";
inline constexpr std::string_view kSourceKey = "source";
inline constexpr std::string_view kCellTypeKey = "cell_type";

// Refuses a notebook larger than the scope's read limit, measured where the read will go (a
// final link followed).
std::expected<void, HandFileError> check_read_limit(const ToolCall& call, std::string_view path) {
  if (call.scope == nullptr) {
    return {};
  }
  auto resolved = call.fs.resolve(path);
  if (!resolved) {
    return std::unexpected(HandFileError::from(resolved.error()));
  }
  auto stat = call.fs.stat(base::utf8_lossy::decode(resolved->native()));
  if (!stat) {
    return std::unexpected(HandFileError::from(stat.error()));
  }
  if (stat->size > call.scope->max_read_bytes) {
    return std::unexpected(
        HandFileError::make(codes::kTooLarge, std::string(messages::kNotebookReadLimit)));
  }
  return {};
}

}  // namespace

ToolResult read_notebook(const ToolCall& call, std::string_view path) {
  auto limited = check_read_limit(call, path);
  if (!limited) {
    return std::unexpected(std::move(limited.error()));
  }
  auto notebook = workspace_fs::notebook::read_notebook(call.fs, path);
  if (!notebook) {
    return std::unexpected(HandFileError::from(notebook.error()));
  }
  // The workspace's own cell view: every cell with its eight keys, absent values as null.
  json out = workspace_fs::notebook::to_json(*notebook);
  out[keys::kTool] = call.tool;
  out[keys::kPath] = path;
  return out;
}

ToolResult edit_notebook_cell(const ToolCall& call, std::string_view path) {
  const FileTool kind = orrery_protocol::hand::file_tool(call.tool);
  auto index = number(call.args, kIndexKey, std::nullopt);
  if (!index) {
    return std::unexpected(std::move(index.error()));
  }
  std::expected<void, workspace_fs::FsError> edited;
  if (kind == FileTool::DeleteNotebookCell) {
    edited = workspace_fs::notebook::delete_notebook_cell(call.fs, path, *index);
  } else {
    auto source = string(call.args, kSourceKey);
    if (!source) {
      return std::unexpected(std::move(source.error()));
    }
    if (call.scope != nullptr && source->size() > call.scope->max_write_bytes) {
      return std::unexpected(
          HandFileError::make(codes::kScopeWriteLimit, std::string(messages::kCellWriteLimit)));
    }
    if (kind == FileTool::InsertNotebookCell) {
      auto cell_type = string(call.args, kCellTypeKey);
      if (!cell_type) {
        return std::unexpected(std::move(cell_type.error()));
      }
      edited =
          workspace_fs::notebook::insert_notebook_cell(call.fs, path, *index, *cell_type, *source);
    } else {
      auto cell_type = optional_string(call.args, kCellTypeKey);
      if (!cell_type) {
        return std::unexpected(std::move(cell_type.error()));
      }
      edited =
          workspace_fs::notebook::replace_notebook_cell(call.fs, path, *index, *cell_type, *source);
    }
  }
  if (!edited) {
    return std::unexpected(HandFileError::from(edited.error()));
  }
  json out = json::object();
  out[keys::kTool] = call.tool;
  out[keys::kPath] = path;
  out["index"] = *index;
  return out;
}

}  // namespace local_runtime::hand_files
