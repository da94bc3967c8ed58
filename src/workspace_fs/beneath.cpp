#include "workspace_fs/beneath.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "workspace_fs/path.hpp"

namespace workspace_fs::beneath {
namespace {

std::atomic<bool> g_force_walk{false};
std::atomic<bool> g_no_openat2{false};

constexpr int kDirFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::expected<std::vector<std::string>, int> below(const std::filesystem::path& root,
                                                   const std::filesystem::path& resolved) {
  if (!is_inside(root, resolved)) {
    return std::unexpected(EXDEV);
  }
  const auto r = path_components(root.native());
  const auto c = path_components(resolved.native());
  std::vector<std::string> out;
  for (std::size_t i = r.size(); i < c.size(); ++i) {
    if (c[i] == "..") {
      return std::unexpected(EXDEV);
    }
    out.emplace_back(c[i]);
  }
  return out;
}

std::expected<base::UniqueFd, int> open_root(const std::filesystem::path& root) {
  base::UniqueFd fd(::open(root.c_str(), kDirFlags));
  if (!fd) {
    return std::unexpected(errno);
  }
  return fd;
}

bool is_link_at(int dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Opens `name` below `dir` without following a link there.
std::expected<base::UniqueFd, int> open_one(int dir, const std::string& name, int flags, mode_t mode) {
  base::UniqueFd fd(::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) {
    const int err = errno;
    if ((err == ENOTDIR || err == ELOOP) && is_link_at(dir, name)) {
      return std::unexpected(ELOOP);
    }
    return std::unexpected(err);
  }
  if ((flags & O_PATH) != 0) {
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return std::unexpected(ELOOP);
    }
  }
  return fd;
}

std::expected<base::UniqueFd, int> walk(base::UniqueFd dir,
                                  const std::vector<std::string>& parts,
                                  std::size_t count,
                                  bool create_dirs) {
  for (std::size_t i = 0; i < count; ++i) {
    auto next = open_one(dir.get(), parts[i], kDirFlags, 0);
    if (!next && next.error() == ENOENT && create_dirs) {
      if (::mkdirat(dir.get(), parts[i].c_str(), 0777) != 0 && errno != EEXIST) {
        return std::unexpected(errno);
      }
      next = open_one(dir.get(), parts[i], kDirFlags, 0);
    }
    if (!next) {
      return std::unexpected(next.error());
    }
    dir = std::move(*next);
  }
  return dir;
}

std::expected<base::UniqueFd, int> open_with_openat2(int root_fd,
                                               const std::vector<std::string>& parts,
                                               int flags,
                                               mode_t mode) {
  std::string rel;
  for (const auto& p : parts) {
    if (!rel.empty()) {
      rel.push_back('/');
    }
    rel.append(p);
  }
  if (rel.empty()) {
    rel.push_back('.');
  }
  open_how how{};
  how.flags = static_cast<__u64>(flags | O_CLOEXEC);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const long fd = ::syscall(SYS_openat2, root_fd, rel.c_str(), &how, sizeof how);
    if (fd >= 0) {
      return base::UniqueFd(static_cast<int>(fd));
    }
    if (errno != EAGAIN) {
      return std::unexpected(errno);
    }
  }
  return std::unexpected(EAGAIN);
}

}  // namespace

std::expected<base::UniqueFd, int> open(const std::filesystem::path& root,
                                  const std::filesystem::path& resolved,
                                  int flags,
                                  mode_t mode) {
  auto parts = below(root, resolved);
  if (!parts) {
    return std::unexpected(parts.error());
  }
  auto root_fd = open_root(root);
  if (!root_fd) {
    return std::unexpected(root_fd.error());
  }
  if (!g_force_walk.load() && !g_no_openat2.load()) {
    auto fd = open_with_openat2(root_fd->get(), *parts, flags, mode);
    // ENOSYS: the kernel lacks openat2; EPERM: a seccomp filter refuses it. Either way the
    // component walk below gives the same answer (and the real error, if there is one).
    if (fd || (fd.error() != ENOSYS && fd.error() != EPERM)) {
      return fd;
    }
    if (fd.error() == ENOSYS) {
      g_no_openat2.store(true);
    }
  }
  if (parts->empty()) {
    return open_one(root_fd->get(), ".", flags, mode);
  }
  auto dir = walk(std::move(*root_fd), *parts, parts->size() - 1, false);
  if (!dir) {
    return std::unexpected(dir.error());
  }
  return open_one(dir->get(), parts->back(), flags, mode);
}

std::expected<Parent, int> open_parent(const std::filesystem::path& root,
                                       const std::filesystem::path& resolved,
                                       bool create) {
  auto parts = below(root, resolved);
  if (!parts) {
    return std::unexpected(parts.error());
  }
  if (parts->empty()) {
    return std::unexpected(EINVAL);
  }
  auto root_fd = open_root(root);
  if (!root_fd) {
    return std::unexpected(root_fd.error());
  }
  auto dir = walk(std::move(*root_fd), *parts, parts->size() - 1, create);
  if (!dir) {
    return std::unexpected(dir.error());
  }
  return Parent{std::move(*dir), parts->back()};
}

std::expected<struct stat, int> lstat(const std::filesystem::path& root,
                                      const std::filesystem::path& resolved) {
  struct stat st {};
  if (same_path(root, resolved)) {
    auto fd = open_root(root);
    if (!fd) {
      return std::unexpected(fd.error());
    }
    if (::fstat(fd->get(), &st) != 0) {
      return std::unexpected(errno);
    }
    return st;
  }
  auto parent = open_parent(root, resolved, false);
  if (!parent) {
    return std::unexpected(parent.error());
  }
  if (::fstatat(parent->dir.get(), parent->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(errno);
  }
  return st;
}

FsError error(int err, const std::filesystem::path& path) {
  if (err == ELOOP || err == EXDEV) {
    return FsError::make(FsErrorCode::PathEscape, fs_messages::kEscapesViaLink)
        .with_path(path)
        .with_source(std::error_code(err, std::system_category()));
  }
  return FsError::from_errno(err, path);
}

void force_component_walk_for_test(bool on) {
  g_force_walk.store(on);
}

}  // namespace workspace_fs::beneath
