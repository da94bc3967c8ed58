#pragma once
// Finds the folders the user works in from what coding tools left on disk: agent session logs,
// editor project transcripts, editor state files and git repositories under well-known folders.
// Synchronous and blocking; callers run it on a blocking thread. Shares no state between calls.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_gateway/satellite/inventory_env.hpp"

namespace base::js {
class JsValue;
}  // namespace base::js

namespace local_gateway::satellite::local_workspaces {

// Source labels of found folders.
inline constexpr std::string_view kSourceCodex = "codex";
inline constexpr std::string_view kSourceCursor = "cursor";
inline constexpr std::string_view kSourceWindsurf = "windsurf";
inline constexpr std::string_view kSourceVscode = "vscode";
inline constexpr std::string_view kSourceRepoRoot = "repo-root";

// Bounds of the reading.
inline constexpr std::size_t kMaxSessionFiles = 400;
inline constexpr int kMaxSessionDepth = 7;
inline constexpr double kSessionWindowMs = 7'776'000'000;  // 90 days
inline constexpr std::size_t kHeadBytes = 3 * 65'536 + 4;
inline constexpr std::size_t kHeadUnits = 65'536;
inline constexpr int kMaxUriDepth = 8;

// One found folder: its absolute, resolved path and the label of the source that found it.
struct Workspace {
  std::string root;
  std::string source;
  friend bool operator==(const Workspace&, const Workspace&) = default;
};

// Runs every source against `env` in order (session logs, editor projects, editor state files,
// repository roots); the first source to offer a root keeps it. Home, "/", the temporary folder,
// bare drive roots, tool-made worktrees and anything that is not an existing folder are left
// out. Sorted by root with the locale collation, stable. Never fails; blocks on file I/O.
[[nodiscard]] std::vector<Workspace> list_local_workspaces(const inventory_env::InventoryEnv& env);

// The roots of `list_local_workspaces`, in the same order.
[[nodiscard]] std::vector<std::string> list_local_workspace_roots(
    const inventory_env::InventoryEnv& env);

// Appends every "file://" text found in `value` (strings, array elements and object member
// values, in order) to `out`; nothing below `depth` 8.
void collect_file_uris(const base::js::JsValue* value, std::vector<std::string>& out, int depth);

// The local path a "file:" URL names, following Node's url.fileURLToPath for the given path
// flavour; nothing for a text that is not a file URL, a POSIX URL with a host, an encoded
// separator, a failed decoding, or a Windows URL without a drive or host.
[[nodiscard]] std::optional<std::string> file_url_to_path(std::string_view uri, bool windows);

}  // namespace local_gateway::satellite::local_workspaces
