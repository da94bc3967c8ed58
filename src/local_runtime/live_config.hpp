#pragma once
// Edits of a running runtime's live configuration and the status it reports about itself: the
// workspace list, the workspace root, the AI, MCP server and Cloud sections. The runtime never
// writes the configuration file; the configuration route persists the document itself.

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "local_runtime/config/servers.hpp"
#include "local_runtime/config/status.hpp"
#include "local_runtime/error.hpp"

namespace local_runtime::runtime {
class LocalRuntime;
}  // namespace local_runtime::runtime

namespace local_runtime::live_config {

inline constexpr std::string_view kWorkspaceEntryAbsoluteFormat =
    "workspaces entry {} must be an absolute path";
inline constexpr std::string_view kWorkspaceEntryErrorFormat = "workspaces entry {}: {}";
inline constexpr std::string_view kWorkspaceEntryNotDirFormat =
    "workspaces entry {} is not a directory";
inline constexpr std::string_view kRootErrorFormat = "workspace_root {}: {}";
inline constexpr std::string_view kRootNotDirectory = "workspace_root must be a directory";
// Message of the Cloud edit whose sweep could not close some file watches: the release-failure
// code, then the failed closes joined with "; ".
inline constexpr std::string_view kWatchSweepFailedFormat = "{}: {}";

// The runtime's status, read under the "runtime map" lock: root, whether it is a folder now,
// authorized workspaces, listen address, AI and Cloud capability, accepting/paused and the
// number of live commands. Never fails; blocks on the file system while holding the lock.
[[nodiscard]] config::RuntimeStatus status(runtime::LocalRuntime& runtime);

// Replaces the live `workspaces` with the canonical, de-duplicated entries. Errors (config): an
// entry empty or relative, not canonicalisable, or not a folder; the first ends the edit and
// nothing changes. Gives the list as stored.
[[nodiscard]] std::expected<std::vector<std::filesystem::path>, RuntimeError> apply_workspaces(
    runtime::LocalRuntime& runtime, const std::vector<std::filesystem::path>& entries);

// Makes `root` the runtime's workspace root: validates a candidate document, creates the folder
// with its parents when missing, canonicalises it and swaps it in with the document's
// `workspace_root`. Errors: validate's, io (creation), config (canonicalisation, not a folder),
// converted workspace errors. Gives the canonical root.
[[nodiscard]] std::expected<std::filesystem::path, RuntimeError> apply_workspace_root(
    runtime::LocalRuntime& runtime, const std::filesystem::path& root);

// Replaces the AI section (null pointer or null: removes it) once parse_ai_config and
// validate_ai_edit accept it; a refusal changes nothing.
[[nodiscard]] std::expected<void, RuntimeError> apply_ai(runtime::LocalRuntime& runtime,
                                                         const nlohmann::json* section);

// Replaces the MCP server table unless it equals the live one; then closes the sessions of
// servers that are gone (shutdown signal raised) and drops those whose entry changed from the
// session table. Gives whether the table changed; never fails.
bool apply_mcp_servers(runtime::LocalRuntime& runtime,
                       const std::map<std::string, config::McpServerConfig>& servers);

// Replaces the Cloud section (null pointer or null: removes it) once parse_cloud_config accepts
// it (a refusal changes nothing), then sweeps the open handles: language-server, MCP, WebSocket
// and server-sent event handles that the new permissions no longer allow are removed from their
// tables and their shutdown signals raised; refused file watches are removed and closed with
// "permission_changed", kept ones woken. The section stays replaced whatever the sweep finds;
// stop_unconfirmed ("watch_release_failed: " and the failed closes) when a watch close failed.
[[nodiscard]] std::expected<void, RuntimeError> apply_cloud(runtime::LocalRuntime& runtime,
                                                            const nlohmann::json* section);

}  // namespace local_runtime::live_config
