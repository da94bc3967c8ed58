#pragma once
// The per-path check every file tool passes before it touches a path (authority or plain
// resolution, the issued workspace scope, the caller's own hook), the tree check that guards
// copy, move and recursive removal, and the limits a call runs under.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "local_runtime/hand_files/hand_file_error.hpp"
#include "orrery_protocol/hand/permissions.hpp"
#include "workspace_fs/scope.hpp"

namespace workspace_fs {
class WorkspaceFs;
}  // namespace workspace_fs

namespace local_runtime::hand_files {

// Limits of one call: bytes one operation may read from or write to one file, and entries read
// from one directory. Issued by a caller (0 is a real bound) or taken from an issued scope.
struct FileToolLimits {
  std::uint64_t max_read_bytes = 0;
  std::uint64_t max_write_bytes = 0;
  std::uint64_t max_list_entries = 0;

  friend bool operator==(const FileToolLimits&, const FileToolLimits&) = default;
};

// The limits a call runs under: none without scope and issued limits, else the one present, else
// the smaller of the two field by field.
[[nodiscard]] std::optional<FileToolLimits> effective_limits(
    const workspace_fs::WorkspaceScope* scope, const std::optional<FileToolLimits>& issued);

// The scope issued under "orreryWorkspaceScope" in `args` (any value, null included, is
// normalised for a lease that reads and, when `writable`, writes); none without the key. A
// scope refusal keeps its code and message.
[[nodiscard]] std::expected<std::optional<workspace_fs::WorkspaceScope>, HandFileError>
read_issued_scope(const nlohmann::json& args, bool writable);

// A caller's own check of one path, asked after the authority and the scope have passed: the
// capability, the path as requested and the resolved absolute path. Runs on the calling thread
// inside the call; an empty function accepts every path.
using CallerHook =
    std::function<std::expected<void, HandFileError>(orrery_protocol::hand::Capability,
                                                     std::string_view requested,
                                                     const std::filesystem::path& resolved)>;

// What every path check of one call sees. Borrowed; everything must outlive the call.
struct PathCheckContext {
  const workspace_fs::WorkspaceFs& fs;
  const orrery_protocol::hand::Authority* authority = nullptr;  // none: plain resolution
  const workspace_fs::WorkspaceScope* scope = nullptr;          // none: no issued scope
  const CallerHook* hook = nullptr;                             // none: every path accepted
};

// Admits `path` (as the workspace will act on it, see acted_path) for `capability`: the
// authority's decision (or, without one, the permission
// model's resolution; ".." refused with "path_escape"), then with a scope containment under the
// root ("path_escape", "path is outside the Dezi workspace") and the scope's access for the
// requested and the resolved path (write mode for file_write), then the caller hook. Gives the
// resolved absolute path, which serves admission only. Reads the file system; changes nothing.
[[nodiscard]] std::expected<std::filesystem::path, HandFileError> authorize_path(
    const PathCheckContext& context,
    orrery_protocol::hand::Capability capability,
    std::string_view path,
    bool follow_final);

// Authorizes `path` and everything below it for `capability` and, with a destination, the
// matching destination paths for file_write, depth first, a directory before its entries in
// name order; links are checked as entries and never descended. The first refusal (or failing
// stat or listing, or "invalid_path" for two entries that list under one name because their
// names are not UTF-8) is the result. Changes nothing.
[[nodiscard]] std::expected<void, HandFileError> check_tree(
    const PathCheckContext& context,
    std::string_view path,
    std::optional<std::string_view> destination,
    orrery_protocol::hand::Capability capability);

// The path text the workspace acts on for `path`: Unicode white space trimmed at both ends, "."
// when nothing is left. Every check judges this text, so blanks around a path cannot make the
// check and the operation see two different entries.
[[nodiscard]] std::string_view acted_path(std::string_view path);

// `path` below `root` as text ("." for the root itself, invalid UTF-8 replaced), or nothing
// when it does not lie below the root (compared by whole components, lexically).
[[nodiscard]] std::optional<std::string> relative_text(const std::filesystem::path& root,
                                                       const std::filesystem::path& path);

}  // namespace local_runtime::hand_files
