#include "workspace_fs/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>

#include <fmt/format.h>

#include "base/js/utf8.hpp"
#include "base/safe_file.hpp"
#include "workspace_fs/beneath.hpp"
#include "workspace_fs/fd_io.hpp"
#include "workspace_fs/ops.hpp"
#include "workspace_fs/path.hpp"

namespace workspace_fs {
namespace {

namespace msg = fs_messages;
using std::filesystem::path;

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// An entry addressed by the descriptor of its directory and its name; `full` names it in errors.
struct At {
  int dir;
  std::string name;
  path full;
};

FsError invalid(std::string_view message, const path& p) {
  return FsError::make(FsErrorCode::InvalidPath, message).with_path(p);
}

std::expected<std::string, int> read_link_at(int dir, const std::string& name) {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(dir, name.c_str(), buf.data(), buf.size());
    if (n < 0) {
      return std::unexpected(errno);
    }
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

// Opens a directory stream over `fd` (taking it), or gives an errno.
std::expected<DirPtr, int> open_dir_stream(base::UniqueFd fd) {
  DIR* d = ::fdopendir(fd.get());
  if (d == nullptr) {
    return std::unexpected(errno);
  }
  (void)fd.release();
  return DirPtr(d);
}

// Type of an entry met while walking a directory, without following links.
std::expected<EntryKind, int> entry_kind(DIR* d, const dirent* ent) {
  switch (ent->d_type) {
    case DT_DIR:
      return EntryKind::Directory;
    case DT_REG:
      return EntryKind::File;
    case DT_LNK:
      return EntryKind::Symlink;
    case DT_UNKNOWN:
      break;
    default:
      return EntryKind::Other;
  }
  struct stat st {};
  if (::fstatat(::dirfd(d), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(errno);
  }
  return fd_io::kind_of_mode(st.st_mode);
}

bool is_dot(std::string_view n) {
  return n == "." || n == "..";
}

// The next entry of `d` other than "." and ".."; nullptr at the end; the read error otherwise,
// reported against `dir_path`.
std::expected<const dirent*, FsError> next_entry(DIR* d, const path& dir_path) {
  for (;;) {
    errno = 0;
    const dirent* ent = ::readdir(d);
    if (ent == nullptr && errno != 0) {
      return std::unexpected(FsError::from_errno(errno, dir_path));
    }
    if (ent == nullptr || !is_dot(ent->d_name)) {
      return ent;
    }
  }
}

std::expected<void, FsError> remove_children_fd(base::UniqueFd fd, const path& dir_path) {
  auto d = open_dir_stream(std::move(fd));
  if (!d) {
    return std::unexpected(FsError::from_errno(d.error(), dir_path));
  }
  for (;;) {
    auto next = next_entry(d->get(), dir_path);
    if (!next) {
      return std::unexpected(std::move(next.error()));
    }
    const dirent* ent = *next;
    if (ent == nullptr) {
      return {};
    }
    const path entry = dir_path / ent->d_name;
    auto kind = entry_kind(d->get(), ent);
    if (!kind) {
      return std::unexpected(FsError::from_errno(kind.error(), entry));
    }
    const int parent = ::dirfd(d->get());
    if (*kind == EntryKind::Directory) {
      base::UniqueFd child(
          ::openat(parent, ent->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child) {
        return std::unexpected(FsError::from_errno(errno, entry));
      }
      auto r = remove_children_fd(std::move(child), entry);
      if (!r) {
        return r;
      }
      if (::unlinkat(parent, ent->d_name, AT_REMOVEDIR) != 0) {
        return std::unexpected(FsError::from_errno(errno, entry));
      }
    } else if (*kind == EntryKind::File || *kind == EntryKind::Symlink) {
      if (::unlinkat(parent, ent->d_name, 0) != 0) {
        return std::unexpected(FsError::from_errno(errno, entry));
      }
    } else {
      return std::unexpected(invalid(msg::kUnsupportedType, entry));
    }
  }
}

// Copies a regular file's contents and permission bits into a new entry `name` of `dir` (a
// replacing copy goes through the safe-file writer instead).
std::expected<void, int> copy_file_to(int src_fd, mode_t mode, int dir, const std::string& name) {
  base::UniqueFd out(
      ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) {
    return std::unexpected(errno);
  }
  auto c = fd_io::copy_all(src_fd, out.get());
  if (!c) {
    return c;
  }
  if (::fchmod(out.get(), mode & 07777) != 0) {
    return std::unexpected(errno);
  }
  return {};
}

std::expected<void, FsError> copy_entry_at(const At& src, const At& dst, bool replace);

std::expected<void, FsError> copy_dir_at(const At& src, const At& dst) {
  if (::mkdirat(dst.dir, dst.name.c_str(), 0777) != 0) {
    return std::unexpected(FsError::from_errno(errno, dst.full));
  }
  base::UniqueFd sfd(
      ::openat(src.dir, src.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!sfd) {
    return std::unexpected(FsError::from_errno(errno, src.full));
  }
  base::UniqueFd dfd(::openat(dst.dir, dst.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dfd) {
    return std::unexpected(FsError::from_errno(errno, dst.full));
  }
  auto d = open_dir_stream(std::move(sfd));
  if (!d) {
    return std::unexpected(FsError::from_errno(d.error(), src.full));
  }
  for (;;) {
    auto next = next_entry(d->get(), src.full);
    if (!next) {
      return std::unexpected(std::move(next.error()));
    }
    const dirent* ent = *next;
    if (ent == nullptr) {
      return {};
    }
    auto r = copy_entry_at(At{::dirfd(d->get()), ent->d_name, src.full / ent->d_name},
                           At{dfd.get(), ent->d_name, dst.full / ent->d_name}, false);
    if (!r) {
      return r;
    }
  }
}

std::expected<void, FsError> copy_entry_at(const At& src, const At& dst, bool replace) {
  struct stat st {};
  if (::fstatat(src.dir, src.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(FsError::from_errno(errno, src.full));
  }
  if (S_ISDIR(st.st_mode)) {
    if (replace) {
      return std::unexpected(invalid(msg::kDestNotReplaced, dst.full));
    }
    return copy_dir_at(src, dst);
  }
  const bool is_link = S_ISLNK(st.st_mode);
  if (!S_ISREG(st.st_mode) && !is_link) {
    return std::unexpected(invalid(msg::kUnsupportedType, src.full));
  }
  // A replacing copy is built at a temporary sibling and renamed over the destination.
  const std::string target_name = replace ? temp_sibling(dst.full).filename().native() : dst.name;
  std::expected<void, int> made;
  if (is_link) {
    auto target = read_link_at(src.dir, src.name);
    if (!target) {
      return std::unexpected(FsError::from_errno(target.error(), src.full));
    }
    made = ::symlinkat(target->c_str(), dst.dir, target_name.c_str()) == 0
               ? std::expected<void, int>{}
               : std::unexpected(errno);
  } else {
    base::UniqueFd in(::openat(src.dir, src.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in) {
      return std::unexpected(FsError::from_errno(errno, dst.full));
    }
    if (replace) {
      // The safe-file writer builds, flushes and renames the sibling and flushes the folder.
      base::safe_file::Options options;
      options.mode = st.st_mode & 07777;
      options.temp_name = [&target_name](std::string_view, unsigned) { return target_name; };
      auto written = base::safe_file::replace_at(
          dst.dir, dst.name, [&in](int out) { return fd_io::copy_all(in.get(), out); }, options);
      if (!written && written.error().step != base::safe_file::Step::SyncParent) {
        return std::unexpected(FsError::from_errno(written.error().os_error, dst.full));
      }
      return {};
    }
    made = copy_file_to(in.get(), st.st_mode, dst.dir, target_name);
  }
  if (made && replace && ::renameat(dst.dir, target_name.c_str(), dst.dir, dst.name.c_str()) != 0) {
    made = std::unexpected(errno);
  }
  if (!made) {
    if (replace) {
      ::unlinkat(dst.dir, target_name.c_str(), 0);
    }
    return std::unexpected(FsError::from_errno(made.error(), dst.full));
  }
  return {};
}

// Opens the directory holding a caller-resolved path (not confined to a root).
std::expected<At, FsError> plain_at(const path& p, base::UniqueFd& holder) {
  const path parent = p.parent_path();
  if (parent.empty()) {
    return At{AT_FDCWD, p.filename().native(), p};
  }
  holder.reset(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!holder) {
    return std::unexpected(FsError::from_errno(errno, parent));
  }
  return At{holder.get(), p.filename().native(), p};
}

std::expected<bool, FsError> has_entries_fd(base::UniqueFd fd, const path& p) {
  auto d = open_dir_stream(std::move(fd));
  if (!d) {
    return std::unexpected(FsError::from_errno(d.error(), p));
  }
  auto next = next_entry(d->get(), p);
  if (!next) {
    return std::unexpected(std::move(next.error()));
  }
  return *next != nullptr;
}

bool has_no_parent(const path& p) {
  return p.empty() || (p.native()[0] == '/' && path_components(p.native()).empty());
}

// The parent check of ensure_parent_dir over a metadata read of the parent.
std::expected<void, FsError> check_parent(const std::expected<struct stat, int>& st,
                                          const path& parent) {
  if (!st) {
    if (st.error() == ENOENT) {
      return std::unexpected(
          FsError::make(FsErrorCode::NotFound, msg::kDestParentMissing).with_path(parent));
    }
    return std::unexpected(beneath::error(st.error(), parent));
  }
  if (!S_ISDIR(st->st_mode)) {
    return std::unexpected(
        FsError::make(FsErrorCode::NotADirectory, msg::kDestParentNotDirectory).with_path(parent));
  }
  return {};
}

std::expected<struct stat, int> plain_lstat(const path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) {
    return std::unexpected(errno);
  }
  return st;
}

// ensure_parent_dir for a path inside `root`, reading the parent beneath the root (the root's
// own parent, outside it, only by its metadata).
std::expected<void, FsError> ensure_parent_beneath(const path& root, const path& p) {
  if (has_no_parent(p)) {
    return std::unexpected(invalid(msg::kNoParent, p));
  }
  const path parent = p.parent_path();
  if (same_path(root, p)) {
    return check_parent(plain_lstat(parent), parent);
  }
  return check_parent(beneath::lstat(root, parent), parent);
}

}  // namespace

path temp_sibling(const path& p) {
  std::string name = p.filename().native();
  if (name.empty() || !base::js::is_valid_utf8(name)) {
    name = "entry";
  }
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  std::string temp = fmt::format(".{}.{}.{}.tmp", name, ::getpid(), nanos < 0 ? 0 : nanos);
  if (temp.size() > NAME_MAX) {
    // A name near the length limit leaves no room for the suffix: the stand-in fits.
    temp = fmt::format(".entry.{}.{}.tmp", ::getpid(), nanos < 0 ? 0 : nanos);
  }
  return p.parent_path() / temp;
}

std::expected<bool, FsError> dir_has_entries(const path& dir) {
  base::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    return std::unexpected(FsError::from_errno(errno, dir));
  }
  return has_entries_fd(std::move(fd), dir);
}

std::expected<void, FsError> remove_children(const path& dir) {
  base::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    return std::unexpected(FsError::from_errno(errno, dir));
  }
  return remove_children_fd(std::move(fd), dir);
}

std::expected<void, FsError> ensure_parent_dir(const path& p) {
  if (has_no_parent(p)) {
    return std::unexpected(invalid(msg::kNoParent, p));
  }
  const path parent = p.parent_path();
  if (parent.empty()) {
    return {};
  }
  return check_parent(plain_lstat(parent), parent);
}

std::expected<void, FsError> copy_entry(const path& source, const path& destination, bool replace) {
  base::UniqueFd src_holder;
  base::UniqueFd dst_holder;
  auto src = plain_at(source, src_holder);
  if (!src) {
    return std::unexpected(std::move(src.error()));
  }
  auto dst = plain_at(destination, dst_holder);
  if (!dst) {
    return std::unexpected(std::move(dst.error()));
  }
  return copy_entry_at(*src, *dst, replace);
}

std::expected<FileStat, FsError> WorkspaceFs::stat(std::string_view text) const {
  auto p = resolve_with(text, false);
  if (!p) {
    return std::unexpected(std::move(p.error()));
  }
  auto st = beneath::lstat(root_, *p);
  if (!st) {
    return std::unexpected(beneath::error(st.error(), *p));
  }
  FileStat out;
  out.kind = fd_io::kind_of_mode(st->st_mode);
  out.size = static_cast<std::uint64_t>(st->st_size);
  if (st->st_mtim.tv_sec >= 0) {
    out.modified_unix_secs = static_cast<std::uint64_t>(st->st_mtim.tv_sec);
  }
  out.readonly = (st->st_mode & 0222) == 0;
  if (out.kind == EntryKind::Symlink) {
    auto parent = beneath::open_parent(root_, *p, false);
    if (!parent) {
      return std::unexpected(beneath::error(parent.error(), *p));
    }
    auto target = read_link_at(parent->dir.get(), parent->name);
    if (!target) {
      return std::unexpected(FsError::from_errno(target.error(), *p));
    }
    out.symlink_target = path(std::move(*target));
  }
  return out;
}

std::expected<void, FsError> WorkspaceFs::mkdir(std::string_view text) const {
  auto p = resolve_with(text, false);
  if (!p) {
    return std::unexpected(std::move(p.error()));
  }
  auto st = beneath::lstat(root_, *p);
  if (st) {
    if (S_ISDIR(st->st_mode)) {
      return {};
    }
    return std::unexpected(invalid(msg::kTargetNotDirectory, *p));
  }
  if (st.error() != ENOENT) {
    return std::unexpected(beneath::error(st.error(), *p));
  }
  auto parent = beneath::open_parent(root_, *p, true);
  if (!parent) {
    return std::unexpected(beneath::error(parent.error(), *p));
  }
  if (::mkdirat(parent->dir.get(), parent->name.c_str(), 0777) != 0) {
    const int err = errno;
    struct stat again {};
    if (err == EEXIST &&
        ::fstatat(parent->dir.get(), parent->name.c_str(), &again, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(again.st_mode)) {
        return {};
      }
      return std::unexpected(invalid(msg::kTargetNotDirectory, *p));
    }
    return std::unexpected(FsError::from_errno(err, *p));
  }
  return {};
}

std::expected<void, FsError> WorkspaceFs::remove(std::string_view text, bool recursive) const {
  auto p = resolve_with(text, false);
  if (!p) {
    return std::unexpected(std::move(p.error()));
  }
  if (same_path(*p, root_)) {
    return std::unexpected(invalid(msg::kCannotRemoveRoot, root_));
  }
  auto st = beneath::lstat(root_, *p);
  if (!st) {
    return std::unexpected(beneath::error(st.error(), *p));
  }
  auto parent = beneath::open_parent(root_, *p, false);
  if (!parent) {
    return std::unexpected(beneath::error(parent.error(), *p));
  }
  const int dir = parent->dir.get();
  const char* name = parent->name.c_str();
  if (S_ISDIR(st->st_mode)) {
    if (recursive) {
      base::UniqueFd fd(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!fd) {
        return std::unexpected(beneath::error(errno, *p));
      }
      auto r = remove_children_fd(std::move(fd), *p);
      if (!r) {
        return r;
      }
    }
    if (::unlinkat(dir, name, AT_REMOVEDIR) != 0) {
      return std::unexpected(FsError::from_errno(errno, *p));
    }
    return {};
  }
  if (!S_ISREG(st->st_mode) && !S_ISLNK(st->st_mode)) {
    return std::unexpected(invalid(msg::kUnsupportedType, *p));
  }
  if (::unlinkat(dir, name, 0) != 0) {
    return std::unexpected(FsError::from_errno(errno, *p));
  }
  return {};
}

std::expected<void, FsError> WorkspaceFs::copy(std::string_view source,
                                               std::string_view destination,
                                               bool overwrite) const {
  auto s = resolve_with(source, false);
  if (!s) {
    return std::unexpected(std::move(s.error()));
  }
  auto d = resolve_with(destination, false);
  if (!d) {
    return std::unexpected(std::move(d.error()));
  }
  if (same_path(*s, *d)) {
    return std::unexpected(invalid(msg::kSamePath, *s));
  }
  auto sst = beneath::lstat(root_, *s);
  if (!sst) {
    return std::unexpected(beneath::error(sst.error(), *s));
  }
  const bool src_dir = S_ISDIR(sst->st_mode);
  if (src_dir && is_inside(*s, *d)) {
    return std::unexpected(invalid(msg::kDestInsideSource, *d));
  }
  auto parent_ok = ensure_parent_beneath(root_, *d);
  if (!parent_ok) {
    return parent_ok;
  }
  auto dst = beneath::lstat(root_, *d);
  if (!dst && dst.error() != ENOENT) {
    return std::unexpected(beneath::error(dst.error(), *d));
  }
  if (dst) {
    if (!overwrite) {
      return std::unexpected(invalid(msg::kDestExists, *d));
    }
    if (src_dir || S_ISDIR(dst->st_mode)) {
      return std::unexpected(invalid(msg::kDestNotReplaced, *d));
    }
  }
  auto sp = beneath::open_parent(root_, *s, false);
  if (!sp) {
    return std::unexpected(beneath::error(sp.error(), *s));
  }
  auto dp = beneath::open_parent(root_, *d, false);
  if (!dp) {
    return std::unexpected(beneath::error(dp.error(), *d));
  }
  return copy_entry_at(At{sp->dir.get(), sp->name, *s}, At{dp->dir.get(), dp->name, *d},
                       dst.has_value());
}

std::expected<void, FsError> WorkspaceFs::move_path(std::string_view source,
                                                    std::string_view destination,
                                                    bool overwrite) const {
  auto s = resolve_with(source, false);
  if (!s) {
    return std::unexpected(std::move(s.error()));
  }
  auto d = resolve_with(destination, false);
  if (!d) {
    return std::unexpected(std::move(d.error()));
  }
  if (same_path(*s, root_)) {
    return std::unexpected(invalid(msg::kCannotMoveRoot, root_));
  }
  if (same_path(*s, *d)) {
    return std::unexpected(invalid(msg::kSamePath, *s));
  }
  auto sst = beneath::lstat(root_, *s);
  if (!sst) {
    return std::unexpected(beneath::error(sst.error(), *s));
  }
  if (S_ISDIR(sst->st_mode) && is_inside(*s, *d)) {
    return std::unexpected(invalid(msg::kDestInsideSource, *d));
  }
  auto parent_ok = ensure_parent_beneath(root_, *d);
  if (!parent_ok) {
    return parent_ok;
  }
  auto dst = beneath::lstat(root_, *d);
  if (dst) {
    if (!overwrite) {
      return std::unexpected(invalid(msg::kDestExists, *d));
    }
    if (S_ISDIR(dst->st_mode)) {
      auto fd = beneath::open(root_, *d, O_RDONLY | O_DIRECTORY);
      if (!fd) {
        return std::unexpected(beneath::error(fd.error(), *d));
      }
      auto has = has_entries_fd(std::move(*fd), *d);
      if (!has) {
        return std::unexpected(std::move(has.error()));
      }
      if (*has) {
        return std::unexpected(invalid(msg::kDestDirNotEmpty, *d));
      }
    }
  }
  auto sp = beneath::open_parent(root_, *s, false);
  if (!sp) {
    return std::unexpected(beneath::error(sp.error(), *s));
  }
  auto dp = beneath::open_parent(root_, *d, false);
  if (!dp) {
    return std::unexpected(beneath::error(dp.error(), *d));
  }
  if (::renameat(sp->dir.get(), sp->name.c_str(), dp->dir.get(), dp->name.c_str()) != 0) {
    const int err = errno;
    if (err == EXDEV) {
      return std::unexpected(FsError::make(FsErrorCode::Io, msg::kCrossDevice)
                                 .with_path(*s)
                                 .with_source(std::error_code(err, std::system_category())));
    }
    return std::unexpected(FsError::from_errno(err, *s));
  }
  return {};
}

}  // namespace workspace_fs
