#pragma once
// Tree helpers of the workspace file layer. They take already resolved paths; the WorkspaceFs
// tree operations (stat, mkdir, remove, copy, move_path in files.cpp) use descriptor-based forms
// of them that stay beneath the root.

#include <expected>
#include <filesystem>

#include "workspace_fs/error.hpp"

namespace workspace_fs {

// Copies the entry `source` to `destination` (directories recursively, links as links, file
// permission bits kept). With `replace`, a file or link replaces the existing destination
// through a temporary sibling and one rename; a directory is never replaced. Never follows a
// link in the last place of either path.
[[nodiscard]] std::expected<void, FsError> copy_entry(const std::filesystem::path& source,
                                                      const std::filesystem::path& destination,
                                                      bool replace);

// A sibling path ".<name>.<pid>.<nanoseconds>.tmp" in the directory of `path` ("entry" stands in
// for a missing or non-UTF-8 name, and for a name too long to leave room for the suffix). Unique
// only by process id and time.
[[nodiscard]] std::filesystem::path temp_sibling(const std::filesystem::path& path);

// True when the directory holds at least one entry besides "." and "..".
[[nodiscard]] std::expected<bool, FsError> dir_has_entries(const std::filesystem::path& dir);

// Removes everything inside the directory, depth first, without following links; the first
// failure ends it and what was removed stays removed.
[[nodiscard]] std::expected<void, FsError> remove_children(const std::filesystem::path& dir);

// Checks (never creates) the directory that will hold `path`: `invalid_path` "path has no
// parent", `not_found` "destination parent does not exist", `not_a_directory` "destination
// parent is not a directory" (a link to a directory included).
[[nodiscard]] std::expected<void, FsError> ensure_parent_dir(const std::filesystem::path& path);

}  // namespace workspace_fs
