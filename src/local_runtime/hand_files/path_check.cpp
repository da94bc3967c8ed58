#include "local_runtime/hand_files/path_check.hpp"

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"
#include "base/utf8_lossy.hpp"
#include "local_runtime/hand_files/args.hpp"
#include "orrery_protocol/hand/authorization.hpp"
#include "workspace_fs/ops.hpp"
#include "workspace_fs/path.hpp"
#include "workspace_fs/scope.hpp"

namespace local_runtime::hand_files {

namespace {

namespace fs = std::filesystem;
using workspace_fs::ScopeAccess;

HandFileError outside_workspace() {
  return HandFileError::make(codes::kPathEscape, messages::kOutsideWorkspace);
}

// The requested path relative to the root: absolute texts must lie below it, relative texts
// stay as written.
std::expected<std::string, HandFileError> requested_relative(const fs::path& root,
                                                             std::string_view path) {
  if (!path.starts_with('/')) {
    return base::utf8_lossy::decode(path);
  }
  auto rel = relative_text(root, fs::path(path));
  if (!rel) {
    return std::unexpected(outside_workspace());
  }
  return std::move(*rel);
}

std::expected<void, HandFileError> scope_check(const workspace_fs::WorkspaceScope& scope,
                                               const fs::path& root,
                                               orrery_protocol::hand::Capability capability,
                                               std::string_view path,
                                               const fs::path& resolved) {
  auto requested = requested_relative(root, path);
  if (!requested) {
    return std::unexpected(std::move(requested.error()));
  }
  auto resolved_rel = relative_text(root, resolved);
  if (!resolved_rel) {
    return std::unexpected(outside_workspace());
  }
  const ScopeAccess mode = capability == orrery_protocol::hand::Capability::FileWrite
                               ? ScopeAccess::Write
                               : ScopeAccess::Read;
  for (const std::string* rel : {&*requested, &*resolved_rel}) {
    auto granted = scope.access(mode, *rel);
    if (!granted) {
      return std::unexpected(HandFileError::from(granted.error()));
    }
  }
  return {};
}

std::string join_text(std::string_view base, std::string_view name) {
  std::string out(base);
  if (!out.empty() && !out.ends_with('/')) {
    out += '/';
  }
  out += name;
  return out;
}

}  // namespace

std::expected<std::optional<workspace_fs::WorkspaceScope>, HandFileError> read_issued_scope(
    const nlohmann::json& args, bool writable) {
  const nlohmann::json* value = member(args, workspace_fs::kWorkspaceScopeArgument);
  if (value == nullptr) {
    return std::optional<workspace_fs::WorkspaceScope>();
  }
  auto scope = workspace_fs::WorkspaceScope::normalize(
      *value, workspace_fs::LeaseCapabilities{true, writable});
  if (!scope) {
    return std::unexpected(HandFileError::from(scope.error()));
  }
  return std::optional<workspace_fs::WorkspaceScope>(std::move(*scope));
}

std::optional<FileToolLimits> effective_limits(const workspace_fs::WorkspaceScope* scope,
                                               const std::optional<FileToolLimits>& issued) {
  if (scope == nullptr) {
    return issued;
  }
  FileToolLimits limits{scope->max_read_bytes, scope->max_write_bytes, scope->max_list_entries};
  if (issued) {
    limits.max_read_bytes = std::min(limits.max_read_bytes, issued->max_read_bytes);
    limits.max_write_bytes = std::min(limits.max_write_bytes, issued->max_write_bytes);
    limits.max_list_entries = std::min(limits.max_list_entries, issued->max_list_entries);
  }
  return limits;
}

std::string_view acted_path(std::string_view path) {
  const std::string_view trimmed = base::js::trim_unicode(path);
  return trimmed.empty() ? std::string_view(".") : trimmed;
}

std::optional<std::string> relative_text(const fs::path& root, const fs::path& path) {
  if (!workspace_fs::is_inside(root, path)) {
    return std::nullopt;
  }
  const auto root_parts = workspace_fs::path_components(root.native());
  const auto parts = workspace_fs::path_components(path.native());
  std::string out;
  for (std::size_t i = root_parts.size(); i < parts.size(); ++i) {
    if (!out.empty()) {
      out += '/';
    }
    out += parts[i];
  }
  if (out.empty()) {
    return std::string(".");
  }
  return base::utf8_lossy::decode(out);
}

std::expected<fs::path, HandFileError> authorize_path(const PathCheckContext& context,
                                                      orrery_protocol::hand::Capability capability,
                                                      std::string_view requested,
                                                      bool follow_final) {
  const std::string_view path = acted_path(requested);
  const fs::path& root = context.fs.root();
  auto resolved =
      context.authority != nullptr
          ? context.authority->authorize_file_resource(capability, root, path, follow_final)
          : orrery_protocol::hand::resolve_file_resource(root, path, follow_final);
  if (!resolved) {
    return std::unexpected(HandFileError::from(resolved.error()));
  }
  if (context.scope != nullptr) {
    auto scoped = scope_check(*context.scope, root, capability, path, *resolved);
    if (!scoped) {
      return std::unexpected(std::move(scoped.error()));
    }
  }
  if (context.hook != nullptr && *context.hook) {
    auto accepted = (*context.hook)(capability, path, *resolved);
    if (!accepted) {
      return std::unexpected(std::move(accepted.error()));
    }
  }
  return std::move(*resolved);
}

std::expected<void, HandFileError> check_tree(const PathCheckContext& context,
                                              std::string_view path,
                                              std::optional<std::string_view> destination,
                                              orrery_protocol::hand::Capability capability) {
  auto source_ok = authorize_path(context, capability, path, false);
  if (!source_ok) {
    return std::unexpected(std::move(source_ok.error()));
  }
  if (destination) {
    auto dest_ok =
        authorize_path(context, orrery_protocol::hand::Capability::FileWrite, *destination, false);
    if (!dest_ok) {
      return std::unexpected(std::move(dest_ok.error()));
    }
  }
  auto stat = context.fs.stat(path);
  if (!stat) {
    return std::unexpected(HandFileError::from(stat.error()));
  }
  if (stat->kind != workspace_fs::EntryKind::Directory) {
    return {};
  }
  auto entries = context.fs.list_dir(path);
  if (!entries) {
    return std::unexpected(HandFileError::from(entries.error()));
  }
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const auto& entry = (*entries)[i];
    // Names that are not UTF-8 list as their replacement text; two entries with one text
    // can't be told apart, so the one checked might not be the one acted on.
    if (i > 0 && (*entries)[i - 1].name == entry.name) {
      return std::unexpected(HandFileError::make(codes::kInvalidPath, messages::kIndistinctNames));
    }
    const std::string child = join_text(acted_path(path), entry.name);
    std::optional<std::string> child_destination;
    if (destination) {
      child_destination = join_text(acted_path(*destination), entry.name);
    }
    auto ok = check_tree(context, child, child_destination, capability);
    if (!ok) {
      return ok;
    }
  }
  return {};
}

}  // namespace local_runtime::hand_files
