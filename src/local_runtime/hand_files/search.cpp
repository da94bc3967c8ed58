// execute_hand_search: options, issued scope (read-only), bounds lowered to the issued limits,
// and the workspace search run with the per-entry check of this hand.

#include "local_runtime/hand_files/search.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "workspace_fs/ops.hpp"
#include "workspace_fs/search/run.hpp"

namespace local_runtime::hand_files {

namespace {

namespace search = workspace_fs::search;

HandFileError from_search(search::SearchError&& error) {
  return HandFileError::make(error.code, std::move(error.message));
}

// Lowers the bytes read of one file and the entries read of one directory; nothing else.
void lower_bounds(search::SearchOptions& options,
                  std::uint64_t max_read_bytes,
                  std::uint64_t max_list_entries) {
  options.max_file_bytes = std::min(options.max_file_bytes, max_read_bytes);
  options.max_directory_entries = std::min(options.max_directory_entries, max_list_entries);
}

}  // namespace

std::expected<nlohmann::json, HandFileError> execute_hand_search(
    const workspace_fs::WorkspaceFs& workspace,
    const nlohmann::json& args,
    const orrery_protocol::hand::Authority* authority,
    std::optional<FileToolLimits> limits,
    const CallerHook& hook,
    const CancelHook& cancel) {
  auto options = search::SearchOptions::from_json(args);
  if (!options) {
    return std::unexpected(from_search(std::move(options.error())));
  }
  // A search only reads: a scope that grants writing does not belong to it.
  auto scope = read_issued_scope(args, false);
  if (!scope) {
    return std::unexpected(std::move(scope.error()));
  }
  if (limits) {
    lower_bounds(*options, limits->max_read_bytes, limits->max_list_entries);
  }
  if (*scope) {
    lower_bounds(*options, (*scope)->max_read_bytes, (*scope)->max_list_entries);
  }
  const PathCheckContext context{workspace, authority, *scope ? &**scope : nullptr, &hook};
  const search::AuthorityCheck check =
      [&context](search::AccessKind kind,
                 std::string_view path) -> std::expected<bool, search::SearchError> {
    const auto access = kind == search::AccessKind::List ? workspace_fs::ScopeAccess::List
                                                         : workspace_fs::ScopeAccess::Read;
    auto allowed = search_resource_check(context, access, path);
    if (!allowed) {
      return std::unexpected(
          search::SearchError{std::move(allowed.error().code), std::move(allowed.error().message)});
    }
    return true;
  };
  auto result = search::search(workspace, *options, check, cancel);
  if (!result) {
    return std::unexpected(from_search(std::move(result.error())));
  }
  return std::move(*result);
}

}  // namespace local_runtime::hand_files
