#pragma once
// The file tool executor: runs one file tool call of the Dezi inside one workspace under the
// call's authority, the workspace scope issued in its arguments and the limits its caller
// issued, and answers with a JSON value or a HandFileError. Synchronous; keeps no state.

#include <expected>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "local_runtime/hand_files/hand_file_error.hpp"
#include "local_runtime/hand_files/path_check.hpp"

namespace workspace_fs {
class WorkspaceFs;
}  // namespace workspace_fs

namespace local_runtime::hand_files {

// Runs the file tool `tool` with `args` (a non-object behaves as an object without keys).
// `authority` is the call's explicit hand permissions (nullptr: none; only read_image and
// search_files then run), `limits` those the caller issued, `hook` the caller's own per-path
// check (empty: accepts every path). Refusals: "owner_required" (file_watch), "tool_unknown"
// (not a file tool), "permission_denied" (no authority), the scope's codes, "args_invalid", the
// path check's codes and each tool's own. Nothing is written before every check of the call
// has passed. Blocks on the file system; takes no lock; every input is borrowed for the call.
[[nodiscard]] std::expected<nlohmann::json, HandFileError> execute_hand_file_with_limits(
    const workspace_fs::WorkspaceFs& workspace,
    std::string_view tool,
    const nlohmann::json& args,
    const orrery_protocol::hand::Authority* authority,
    std::optional<FileToolLimits> limits,
    const CallerHook& hook = {});

}  // namespace local_runtime::hand_files
