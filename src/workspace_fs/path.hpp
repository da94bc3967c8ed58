#pragma once
// Workspace root admission and path containment: turns a caller's path text into a path that is
// guaranteed to lie inside one canonical workspace root, through ".." and symbolic links alike.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "workspace_fs/error.hpp"

namespace workspace_fs {

// Admits a workspace root: `path` itself must be a directory (a symbolic link to one is refused
// with `not_a_directory`); gives its real path (absolute, links resolved). A missing root gives
// `not_found`. Changes nothing on disk.
[[nodiscard]] std::expected<std::filesystem::path, FsError> canonicalize_existing_dir(
    const std::filesystem::path& path);

// Confines the UTF-8 path `text` (relative, or absolute starting with the root's components)
// inside `root`, which must come from canonicalize_existing_dir. Existing components are
// replaced by their real paths; a missing tail is appended lexically. With `follow_last` false
// the last name is addressed as the entry itself (a link there is not followed). Errors:
// `invalid_path` (NUL), `path_escape` (outside, "..", link out), `not_found`/`io` from probing.
// Reads the file system afresh on every call; blocks.
[[nodiscard]] std::expected<std::filesystem::path, FsError> resolve_contained(
    const std::filesystem::path& root, std::string_view text, bool follow_last);

// The real path of an existing `path` (absolute, every link and "." or ".." resolved), as
// realpath(3) gives it, or the errno. Reads the file system; blocks.
[[nodiscard]] std::expected<std::filesystem::path, int> real_path(const std::filesystem::path& path);

// True when `candidate` equals `root` or begins with all of its components, compared by whole
// components, byte for byte, without touching the file system ("." and empty components do not
// count).
[[nodiscard]] bool is_inside(const std::filesystem::path& root,
                             const std::filesystem::path& candidate);

// True when both paths have the same components (in the sense of is_inside).
[[nodiscard]] bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The components of `p` split at "/", without empty and "." components.
[[nodiscard]] std::vector<std::string_view> path_components(std::string_view p);

}  // namespace workspace_fs
