#include "local_runtime/hand_files/execute.hpp"

#include <nlohmann/json.hpp>

#include "local_runtime/hand_files/args.hpp"
#include "local_runtime/hand_files/arms.hpp"
#include "local_runtime/hand_files/search.hpp"
#include "orrery_protocol/hand/tools.hpp"
#include "workspace_fs/ops.hpp"
#include "workspace_fs/scope.hpp"

namespace local_runtime::hand_files {

namespace {

using orrery_protocol::hand::FileTool;

inline constexpr std::string_view kPathKey = "path";
inline constexpr std::string_view kRecursiveKey = "recursive";
inline constexpr std::string_view kFollowSymlinksKey = "followSymlinks";

// Whether the path check of a single-path tool follows a final link (stat_path decides by its
// argument; mkdir and remove never follow).
bool follows_final_link(FileTool kind) {
  return kind != FileTool::Mkdir && kind != FileTool::Remove;
}

ToolResult run_single_path(const ToolCall& call,
                           FileTool kind,
                           std::string_view path,
                           bool follow) {
  switch (kind) {
    case FileTool::StatPath:
      return stat_path(call, path, follow);
    case FileTool::ReadBytes:
      return read_bytes(call, path);
    case FileTool::ReadImage:
      return read_image(call, path);
    case FileTool::ReadPdf:
      return read_pdf(call, path);
    case FileTool::ReadDocument:
      return read_document(call, path);
    case FileTool::WriteBytes:
      return write_bytes(call, path);
    case FileTool::Mkdir:
      return make_directory(call, path);
    case FileTool::Remove:
      return remove_path(call, path, false);
    case FileTool::ReadNotebook:
      return read_notebook(call, path);
    case FileTool::InsertNotebookCell:
    case FileTool::ReplaceNotebookCell:
    case FileTool::DeleteNotebookCell:
      return edit_notebook_cell(call, path);
    default:
      break;
  }
  // Every other kind is dispatched before single-path tools are reached.
  return std::unexpected(HandFileError::make(codes::kToolUnknown, messages::kToolUnknown));
}

}  // namespace

std::expected<nlohmann::json, HandFileError> execute_hand_file_with_limits(
    const workspace_fs::WorkspaceFs& workspace,
    std::string_view tool,
    const nlohmann::json& args,
    const orrery_protocol::hand::Authority* authority,
    std::optional<FileToolLimits> limits,
    const CallerHook& hook) {
  const FileTool kind = orrery_protocol::hand::file_tool(tool);
  if (kind == FileTool::SearchFiles) {
    return execute_hand_search(workspace, args, authority, limits, hook, {});
  }
  if (kind == FileTool::FileWatch) {
    return std::unexpected(HandFileError::make(codes::kOwnerRequired, messages::kOwnerRequired));
  }
  if (kind == FileTool::None) {
    return std::unexpected(HandFileError::make(codes::kToolUnknown, messages::kToolUnknown));
  }
  if (authority == nullptr && kind != FileTool::ReadImage) {
    return std::unexpected(
        HandFileError::make(codes::kPermissionDenied, messages::kNeedsHandPermissions));
  }
  auto scope = read_issued_scope(args, true);
  if (!scope) {
    return std::unexpected(std::move(scope.error()));
  }
  const workspace_fs::WorkspaceScope* scope_ptr = *scope ? &**scope : nullptr;
  const ToolCall call{workspace,
                      tool,
                      args,
                      scope_ptr,
                      effective_limits(scope_ptr, limits),
                      PathCheckContext{workspace, authority, scope_ptr, &hook}};

  if (kind == FileTool::Copy || kind == FileTool::MovePath) {
    return copy_or_move(call, kind == FileTool::MovePath);
  }
  if (kind == FileTool::ApplyPatch) {
    return apply_patch(call);
  }
  auto path = string(args, kPathKey);
  if (!path) {
    return std::unexpected(std::move(path.error()));
  }
  bool follow = follows_final_link(kind);
  if (kind == FileTool::Remove) {
    auto recursive = flag(args, kRecursiveKey);
    if (!recursive) {
      return std::unexpected(std::move(recursive.error()));
    }
    if (*recursive) {
      auto tree =
          check_tree(call.check, *path, std::nullopt, orrery_protocol::hand::Capability::FileWrite);
      if (!tree) {
        return std::unexpected(std::move(tree.error()));
      }
      return remove_path(call, *path, true);
    }
  } else if (kind == FileTool::StatPath) {
    auto follow_flag = flag(args, kFollowSymlinksKey);
    if (!follow_flag) {
      return std::unexpected(std::move(follow_flag.error()));
    }
    follow = *follow_flag;
  }
  // Every file tool lists at least one capability; the first is the one its path needs.
  const auto capabilities = orrery_protocol::hand::required_capabilities(tool);
  const orrery_protocol::hand::Capability capability =
      capabilities.empty() ? orrery_protocol::hand::Capability::FileWrite : capabilities.front();
  auto admitted = authorize_path(call.check, capability, *path, follow);
  if (!admitted) {
    return std::unexpected(std::move(admitted.error()));
  }
  return run_single_path(call, kind, *path, follow);
}

}  // namespace local_runtime::hand_files
