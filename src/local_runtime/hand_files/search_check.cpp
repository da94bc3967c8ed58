// The per-entry check of search_files.

#include <filesystem>
#include <string>

#include "base/utf8_lossy.hpp"
#include "local_runtime/hand_files/search.hpp"
#include "orrery_protocol/hand/authorization.hpp"
#include "workspace_fs/ops.hpp"

namespace local_runtime::hand_files {

namespace {

namespace fs = std::filesystem;

// Authorises `path` for reading without following a final link: the authority's decision, or
// the permission model's plain resolution without one.
std::expected<fs::path, HandFileError> authorize_read(const PathCheckContext& context,
                                                      std::string_view path) {
  const fs::path& root = context.fs.root();
  auto resolved = context.authority != nullptr
                      ? context.authority->authorize_file_resource(
                            orrery_protocol::hand::Capability::FileRead, root, path, false)
                      : orrery_protocol::hand::resolve_file_resource(root, path, false);
  if (!resolved) {
    return std::unexpected(HandFileError::from(resolved.error()));
  }
  return std::move(*resolved);
}

std::expected<void, HandFileError> scope_access(const workspace_fs::WorkspaceScope& scope,
                                                const fs::path& root,
                                                workspace_fs::ScopeAccess access,
                                                const fs::path& path) {
  auto rel = relative_text(root, path);
  if (!rel) {
    return std::unexpected(
        HandFileError::make(codes::kPathEscape, messages::kSearchOutsideWorkspace));
  }
  auto granted = scope.access(access, *rel);
  if (!granted) {
    return std::unexpected(HandFileError::from(granted.error()));
  }
  return {};
}

}  // namespace

std::expected<void, HandFileError> search_resource_check(const PathCheckContext& context,
                                                         workspace_fs::ScopeAccess access,
                                                         std::string_view requested) {
  const std::string_view path = acted_path(requested);
  auto authorized = authorize_read(context, path);
  if (!authorized) {
    return std::unexpected(std::move(authorized.error()));
  }
  // Links followed: an entry that leads out of the workspace is refused; one that cannot be
  // resolved (a dangling link, an entry gone meanwhile) is judged as the entry alone.
  std::optional<fs::path> resolved;
  if (auto r = context.fs.resolve(path)) {
    resolved = std::move(*r);
  } else if (r.error().code == workspace_fs::FsErrorCode::PathEscape) {
    return std::unexpected(HandFileError::from(r.error()));
  }
  if (resolved && context.authority != nullptr) {
    auto again = authorize_read(context, base::utf8_lossy::decode(resolved->native()));
    if (!again) {
      return std::unexpected(std::move(again.error()));
    }
  }
  if (context.scope != nullptr) {
    const fs::path& root = context.fs.root();
    auto first = scope_access(*context.scope, root, access, *authorized);
    if (!first) {
      return first;
    }
    if (resolved) {
      auto second = scope_access(*context.scope, root, access, *resolved);
      if (!second) {
        return second;
      }
    }
  }
  // The hook is asked for a read whatever the kind: a directory is only ever listed.
  if (context.hook != nullptr && *context.hook) {
    auto accepted = (*context.hook)(orrery_protocol::hand::Capability::FileRead, path,
                                    resolved ? *resolved : *authorized);
    if (!accepted) {
      return std::unexpected(std::move(accepted.error()));
    }
  }
  return {};
}

}  // namespace local_runtime::hand_files
