#pragma once
// Race-safe access to resolved workspace paths: every open walks from a descriptor of the root
// and refuses any symbolic link on the way (openat2 with RESOLVE_BENEATH|RESOLVE_NO_SYMLINKS,
// or component by component with O_NOFOLLOW where the kernel lacks openat2). A resolved path
// holds only real components, so meeting a link here means one was swapped in after the check.

#include <sys/stat.h>
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>

#include "base/unique_fd.hpp"
#include "workspace_fs/error.hpp"

namespace workspace_fs {
}  // namespace workspace_fs

namespace workspace_fs::beneath {

// Opens the resolved path `resolved` (inside `root`, the root itself included) with `flags`
// and `mode`, refusing symbolic links in every component. Gives the descriptor or an errno
// (ELOOP for a link met, EXDEV when the path is not below the root).
[[nodiscard]] std::expected<base::UniqueFd, int> open(const std::filesystem::path& root,
                                                const std::filesystem::path& resolved,
                                                int flags,
                                                mode_t mode = 0);

// The parent directory of an entry, opened beneath the root, and the entry's name.
struct Parent {
  base::UniqueFd dir;
  std::string name;
};

// Opens the directory holding `resolved` beneath `root` (O_PATH). With `create`, missing
// directories on the way are made (mode 0777 before the umask). `resolved` must not be the
// root. Errors as for open().
[[nodiscard]] std::expected<Parent, int> open_parent(const std::filesystem::path& root,
                                                     const std::filesystem::path& resolved,
                                                     bool create);

// Metadata of the entry `resolved` itself (a final link not followed), reached beneath `root`.
[[nodiscard]] std::expected<struct stat, int> lstat(const std::filesystem::path& root,
                                                    const std::filesystem::path& resolved);

// Turns an errno of this module into an FsError about `path`: a link met (ELOOP) or a path not
// below the root (EXDEV) is `path_escape`, anything else goes through FsError::from_errno.
[[nodiscard]] FsError error(int err, const std::filesystem::path& path);

// Makes the component walk stand in for openat2, as on kernels without it (tests only).
void force_component_walk_for_test(bool on);

}  // namespace workspace_fs::beneath
