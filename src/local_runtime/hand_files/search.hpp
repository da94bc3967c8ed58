#pragma once
// The search_files tool: reads the search options and the issued scope, lowers two search bounds
// to the issued limits, and runs the workspace search with a per-entry check that puts the
// search root and every entry through the authority, the workspace containment, the scope and
// the caller's hook.

#include <expected>
#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "local_runtime/hand_files/hand_file_error.hpp"
#include "local_runtime/hand_files/path_check.hpp"
#include "workspace_fs/scope.hpp"

namespace local_runtime::hand_files {

// Polled by the search from its own thread; true once the search is to stop. An empty function
// never stops it.
using CancelHook = std::function<bool()>;

// Runs one search_files call. `authority` may be null (entries are then only resolved inside the
// root and checked against the scope); `limits` lowers maxFileBytes and maxDirectoryEntries;
// `hook` is asked for every entry once the other checks pass. Errors: the options' own, the
// scope's ("workspace_scope_capability_mismatch" for a scope with write patterns), the root's
// check, and the search's. Changes nothing on disk; blocks for the whole walk.
[[nodiscard]] std::expected<nlohmann::json, HandFileError> execute_hand_search(
    const workspace_fs::WorkspaceFs& workspace,
    const nlohmann::json& args,
    const orrery_protocol::hand::Authority* authority,
    std::optional<FileToolLimits> limits,
    const CallerHook& hook,
    const CancelHook& cancel);

// The per-entry check of a search: `access` is List for the root and directories, Read for
// files; `path` is relative to the workspace root with "/" between names. Gives success or the
// refusal ("permission_denied", "authorization_required", "path_escape" with "search resource
// is outside the Dezi workspace", the scope's codes, the hook's); never refuses silently.
// Reads the file system; changes nothing.
[[nodiscard]] std::expected<void, HandFileError> search_resource_check(
    const PathCheckContext& context, workspace_fs::ScopeAccess access, std::string_view path);

}  // namespace local_runtime::hand_files
