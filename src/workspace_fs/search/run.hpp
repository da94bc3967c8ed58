#pragma once
// The single entry of the workspace search: checks and resolves the search root, loads the
// ignore files above it, walks the tree and builds the JSON result document.

#include <expected>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "workspace_fs/ops.hpp"
#include "workspace_fs/search/options.hpp"
#include "workspace_fs/search/search.hpp"

namespace workspace_fs::search {

// Texts of the result document.
inline constexpr std::string_view kToolName = "search_files";
inline constexpr std::string_view kRootNotAllowed = "search root is outside read/list authority";

// Searches the workspace of `fs` as `options` say. `check` answers for every entry (and, once,
// for the root with List access before anything is resolved); `cancel` is polled on this
// thread (an empty hook never cancels). Returns the result document (keys sorted), or: the
// check's own error for the root, permission_denied when the root is not allowed, the workspace
// file error's code and display text when the root cannot be resolved, or an unabsorbed check
// error from the walk. Blocks; changes nothing on disk.
[[nodiscard]] std::expected<nlohmann::json, SearchError> search(const WorkspaceFs& fs,
                                                                const SearchOptions& options,
                                                                const AuthorityCheck& check,
                                                                const CancelHook& cancel);

}  // namespace workspace_fs::search
