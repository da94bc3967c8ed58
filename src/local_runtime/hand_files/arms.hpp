#pragma once
// The tools' own steps behind execute_hand_file_with_limits, each called once the frame has
// admitted the call. Internal to hand_files.

#include <expected>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "local_runtime/hand_files/hand_file_error.hpp"
#include "local_runtime/hand_files/path_check.hpp"

namespace local_runtime::hand_files {

using ToolResult = std::expected<nlohmann::json, HandFileError>;

// One admitted call as the tools see it. Borrowed for the call.
struct ToolCall {
  const workspace_fs::WorkspaceFs& fs;
  std::string_view tool;
  const nlohmann::json& args;
  const workspace_fs::WorkspaceScope* scope = nullptr;
  std::optional<FileToolLimits> limits;  // effective limits
  PathCheckContext check;
};

// The frame already read and admitted `path` (copy, move and the patch check their own).
[[nodiscard]] ToolResult stat_path(const ToolCall& call, std::string_view path, bool follow);
[[nodiscard]] ToolResult read_bytes(const ToolCall& call, std::string_view path);
[[nodiscard]] ToolResult write_bytes(const ToolCall& call, std::string_view path);
[[nodiscard]] ToolResult read_image(const ToolCall& call, std::string_view path);
[[nodiscard]] ToolResult make_directory(const ToolCall& call, std::string_view path);
[[nodiscard]] ToolResult remove_path(const ToolCall& call, std::string_view path, bool recursive);
// copy (file_read on the source tree) or move_path (file_write on it).
[[nodiscard]] ToolResult copy_or_move(const ToolCall& call, bool move);
[[nodiscard]] ToolResult apply_patch(const ToolCall& call);
[[nodiscard]] ToolResult read_pdf(const ToolCall& call, std::string_view path);
[[nodiscard]] ToolResult read_document(const ToolCall& call, std::string_view path);
[[nodiscard]] ToolResult read_notebook(const ToolCall& call, std::string_view path);
// insert_notebook_cell, replace_notebook_cell or delete_notebook_cell by `call.tool`.
[[nodiscard]] ToolResult edit_notebook_cell(const ToolCall& call, std::string_view path);

// Result keys shared by the tools.
namespace keys {
inline constexpr std::string_view kTool = "tool";
inline constexpr std::string_view kPath = "path";
inline constexpr std::string_view kFrom = "from";
inline constexpr std::string_view kTo = "to";
inline constexpr std::string_view kBytes = "bytes";
inline constexpr std::string_view kContent = "content";
inline constexpr std::string_view kStructuredContent = "structuredContent";
inline constexpr std::string_view kIsError = "isError";
inline constexpr std::string_view kType = "type";
inline constexpr std::string_view kText = "text";
inline constexpr std::string_view kImage = "image";
inline constexpr std::string_view kMimeType = "mimeType";
inline constexpr std::string_view kData = "data";
}  // namespace keys

// Compact JSON text with keys in ascending order; invalid UTF-8 in strings is replaced.
[[nodiscard]] std::string compact_json(const nlohmann::json& value);

}  // namespace local_runtime::hand_files
