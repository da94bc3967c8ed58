#include "workspace_fs/ops.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include <fmt/format.h>

#include "base/js/utf8.hpp"
#include "base/safe_file.hpp"
#include "base/utf8_lossy.hpp"
#include "workspace_fs/beneath.hpp"
#include "workspace_fs/fd_io.hpp"
#include "workspace_fs/files.hpp"
#include "workspace_fs/path.hpp"

namespace workspace_fs {
namespace {

namespace msg = fs_messages;
using std::filesystem::path;

// Read of a file that shrank between its size check and the read.
constexpr std::string_view kShortRead = "failed to fill whole buffer";
// Content reads refuse FIFOs, sockets and devices, whose reads can wait for a writer forever.
constexpr std::string_view kNotRegular = "path is not a regular file";

FsError is_directory_error(const path& p) {
  return FsError::make(FsErrorCode::NotAFile, msg::kIsDirectory).with_path(p);
}

// The metadata of the resolved entry `p` (links not followed), refusing a directory (`path is a
// directory`).
std::expected<struct stat, FsError> lstat_not_directory(const path& root, const path& p) {
  auto st = beneath::lstat(root, p);
  if (!st) {
    return std::unexpected(beneath::error(st.error(), p));
  }
  if (S_ISDIR(st->st_mode)) {
    return std::unexpected(is_directory_error(p));
  }
  return *st;
}

// Opens the resolved regular file `p` for reading, refusing directories (`path is a directory`)
// and other non-regular files. The entry is checked on the opened descriptor itself, so the
// common case costs one open and one fstat; only a failed open looks at the entry first, which
// keeps the errors of the check-then-open order (a directory is `path is a directory` even where
// opening it would be refused). The descriptor stays non-blocking, which reads of a regular file
// ignore; a caller handing it out restores blocking mode (restore_blocking).
std::expected<base::UniqueFd, FsError> open_content(const path& root,
                                                    const path& p,
                                                    std::uint64_t* size) {
  auto fd = beneath::open(root, p, O_RDONLY | O_NONBLOCK);
  if (!fd) {
    if (auto st = lstat_not_directory(root, p); !st) {
      return std::unexpected(std::move(st.error()));
    }
    return std::unexpected(beneath::error(fd.error(), p));
  }
  struct stat fst {};
  if (::fstat(fd->get(), &fst) != 0) {
    return std::unexpected(FsError::from_errno(errno, p));
  }
  if (S_ISDIR(fst.st_mode)) {
    return std::unexpected(is_directory_error(p));
  }
  if (!S_ISREG(fst.st_mode)) {
    return std::unexpected(FsError::make(FsErrorCode::NotAFile, kNotRegular).with_path(p));
  }
  if (size != nullptr) {
    *size = static_cast<std::uint64_t>(fst.st_size);
  }
  return std::move(*fd);
}

// Clears O_NONBLOCK, for a descriptor given to a caller who may not expect it.
void restore_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) {
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
}

// Opens (creating or truncating, 0666 before the umask) the resolved file `p` for writing,
// creating missing parent directories.
std::expected<base::UniqueFd, FsError> open_for_write(const path& root, const path& p) {
  if (same_path(root, p)) {
    return std::unexpected(FsError::from_errno(EISDIR, p));
  }
  auto parent = beneath::open_parent(root, p, true);
  if (!parent) {
    return std::unexpected(beneath::error(parent.error(), p.parent_path()));
  }
  // Non-blocking open: a FIFO that nobody reads fails at once (ENXIO) instead of holding the
  // caller forever. Writes are blocking again afterwards.
  base::UniqueFd fd(::openat(parent->dir.get(), parent->name.c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666));
  if (!fd) {
    return std::unexpected(beneath::error(errno, p));
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) {
    ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  }
  return fd;
}

}  // namespace

std::string_view entry_kind_name(EntryKind kind) {
  switch (kind) {
    case EntryKind::File:
      return "File";
    case EntryKind::Directory:
      return "Directory";
    case EntryKind::Symlink:
      return "Symlink";
    case EntryKind::Other:
      break;
  }
  return "Other";
}

std::expected<path, FsError> WorkspaceFs::resolve(std::string_view text) const {
  return resolve_with(text, true);
}

std::expected<path, FsError> WorkspaceFs::resolve_with(std::string_view text,
                                                       bool follow_last) const {
  std::string_view trimmed = base::js::trim_unicode(text);
  if (trimmed.empty()) {
    trimmed = ".";
  }
  return resolve_contained(root_, trimmed, follow_last);
}

std::expected<std::string, FsError> WorkspaceFs::read_file(std::string_view text) const {
  auto data = read_small_file(text, std::numeric_limits<std::uint64_t>::max());
  if (!data) {
    return std::unexpected(std::move(data.error()));
  }
  return std::move(**data);
}

std::expected<std::optional<std::string>, FsError> WorkspaceFs::read_small_file(
    std::string_view text,
    std::uint64_t max_len) const {
  auto p = resolve(text);
  if (!p) {
    return std::unexpected(std::move(p.error()));
  }
  std::uint64_t size = 0;
  auto fd = open_content(root_, *p, &size);
  if (!fd) {
    return std::unexpected(std::move(fd.error()));
  }
  if (size > max_len) {
    return std::nullopt;
  }
  auto data = fd_io::read_all(fd->get(), size);
  if (!data) {
    return std::unexpected(FsError::from_errno(data.error(), *p));
  }
  return std::move(*data);
}

std::expected<ByteRange, FsError> WorkspaceFs::read_bytes(std::string_view text,
                                                          std::uint64_t offset,
                                                          std::uint64_t max_len) const {
  auto p = resolve(text);
  if (!p) {
    return std::unexpected(std::move(p.error()));
  }
  auto st = lstat_not_directory(root_, *p);
  if (!st) {
    return std::unexpected(std::move(st.error()));
  }
  const auto size = static_cast<std::uint64_t>(st->st_size);
  ByteRange out;
  out.offset = offset;
  out.total_len = size;
  if (max_len == 0 || offset >= size) {
    return out;
  }
  auto fd = open_content(root_, *p, nullptr);
  if (!fd) {
    return std::unexpected(std::move(fd.error()));
  }
  const std::uint64_t want = std::min(size - offset, max_len);
  out.bytes.resize(static_cast<std::size_t>(want));
  std::size_t done = 0;
  while (done < want) {
    const ssize_t n =
        ::pread(fd->get(), out.bytes.data() + done, want - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(FsError::from_errno(errno, *p));
    }
    if (n == 0) {
      return std::unexpected(FsError::make(FsErrorCode::Io, kShortRead).with_path(*p));
    }
    done += static_cast<std::size_t>(n);
  }
  return out;
}

std::expected<ImageFile, FsError> WorkspaceFs::read_image(std::string_view text,
                                                          std::uint64_t max_bytes) const {
  auto p = resolve(text);
  if (!p) {
    return std::unexpected(std::move(p.error()));
  }
  auto st = lstat_not_directory(root_, *p);
  if (!st) {
    return std::unexpected(std::move(st.error()));
  }
  std::uint64_t size = static_cast<std::uint64_t>(st->st_size);
  if (size > max_bytes) {
    return std::unexpected(
        FsError::make(FsErrorCode::TooLarge,
                      fmt::format("image is {} bytes; limit is {}", size, max_bytes))
            .with_path(*p));
  }
  auto fd = open_content(root_, *p, &size);
  if (!fd) {
    return std::unexpected(std::move(fd.error()));
  }
  auto data = fd_io::read_all(fd->get(), size);
  if (!data) {
    return std::unexpected(FsError::from_errno(data.error(), *p));
  }
  if (data->size() > max_bytes) {
    // The file grew after the size check.
    return std::unexpected(
        FsError::make(FsErrorCode::TooLarge,
                      fmt::format("image is {} bytes; limit is {}", data->size(), max_bytes))
            .with_path(*p));
  }
  static constexpr std::string_view kPng = "\x89PNG\r\n\x1a\n";
  static constexpr std::string_view kJpeg = "\xFF\xD8\xFF";
  ImageFile img;
  if (data->size() >= kPng.size() && std::string_view(*data).starts_with(kPng)) {
    img.mime_type = std::string(kMimePng);
  } else if (data->size() >= kJpeg.size() && std::string_view(*data).starts_with(kJpeg)) {
    img.mime_type = std::string(kMimeJpeg);
  } else {
    return std::unexpected(FsError::make(FsErrorCode::InvalidImage, msg::kNotImage).with_path(*p));
  }
  img.bytes = std::move(*data);
  return img;
}

std::expected<std::uint64_t, FsError> WorkspaceFs::write_file(std::string_view text,
                                                              std::string_view data) const {
  auto p = resolve(text);
  if (!p) {
    return std::unexpected(std::move(p.error()));
  }
  auto st = beneath::lstat(root_, *p);
  if (st && S_ISDIR(st->st_mode)) {
    return std::unexpected(is_directory_error(*p));
  }
  // Only a regular file is replaced: a FIFO, socket or device keeps its place.
  if (st && !S_ISREG(st->st_mode)) {
    return std::unexpected(FsError::make(FsErrorCode::NotAFile, kNotRegular).with_path(*p));
  }
  auto parent = beneath::open_parent(root_, *p, true);
  if (!parent) {
    return std::unexpected(beneath::error(parent.error(), p->parent_path()));
  }
  // The sibling is made under the parent's descriptor, so it stays beneath the root as the
  // target does; the old file stays whole until the rename.
  base::safe_file::Options options;
  options.mode = 0666;
  options.apply_umask = true;
  options.keep_existing_mode = true;
  const std::string temp = temp_sibling(*p).filename().native();
  options.temp_name = [&temp](std::string_view, unsigned) { return temp; };
  auto written = base::safe_file::replace_at(parent->dir.get(), parent->name, data, options);
  if (!written) {
    switch (written.error().step) {
      case base::safe_file::Step::OpenParent:
      case base::safe_file::Step::CreateTemp:
        return std::unexpected(beneath::error(written.error().os_error, *p));
      case base::safe_file::Step::Write:
      case base::safe_file::Step::SyncFile:
      case base::safe_file::Step::Rename:
        return std::unexpected(FsError::from_errno(written.error().os_error, *p));
      case base::safe_file::Step::SyncParent:
        // The new content is in place; a folder that cannot be flushed does not undo that.
        break;
    }
  }
  return static_cast<std::uint64_t>(data.size());
}

std::expected<base::UniqueFd, FsError> WorkspaceFs::open_read_stream(std::string_view text) const {
  auto p = resolve(text);
  if (!p) {
    return std::unexpected(std::move(p.error()));
  }
  auto probe = beneath::open(root_, *p, O_PATH);
  if (!probe) {
    return std::unexpected(beneath::error(probe.error(), *p));
  }
  struct stat st {};
  if (::fstat(probe->get(), &st) != 0) {
    return std::unexpected(FsError::from_errno(errno, *p));
  }
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(
        FsError::make(FsErrorCode::NotAFile, msg::kStreamNotRegular).with_path(*p));
  }
  auto fd = open_content(root_, *p, nullptr);
  if (!fd) {
    if (fd.error().code == FsErrorCode::NotAFile) {
      return std::unexpected(
          FsError::make(FsErrorCode::NotAFile, msg::kStreamNotRegular).with_path(*p));
    }
    return std::unexpected(std::move(fd.error()));
  }
  restore_blocking(fd->get());
  return std::move(*fd);
}

std::expected<base::UniqueFd, FsError> WorkspaceFs::create_write_stream(std::string_view text) const {
  auto p = resolve(text);
  if (!p) {
    return std::unexpected(std::move(p.error()));
  }
  return open_for_write(root_, *p);
}

std::expected<std::vector<DirEntry>, FsError> WorkspaceFs::list_dir(std::string_view text) const {
  auto p = resolve(text);
  if (!p) {
    return std::unexpected(std::move(p.error()));
  }
  auto st = beneath::lstat(root_, *p);
  if (!st) {
    return std::unexpected(beneath::error(st.error(), *p));
  }
  if (!S_ISDIR(st->st_mode)) {
    return std::unexpected(
        FsError::make(FsErrorCode::NotADirectory, msg::kNotDirectory).with_path(*p));
  }
  auto fd = beneath::open(root_, *p, O_RDONLY | O_DIRECTORY);
  if (!fd) {
    return std::unexpected(beneath::error(fd.error(), *p));
  }
  DIR* dir = ::fdopendir(fd->get());
  if (dir == nullptr) {
    return std::unexpected(FsError::from_errno(errno, *p));
  }
  (void)fd->release();  // owned by `dir` from here
  std::vector<DirEntry> out;
  for (;;) {
    errno = 0;
    const dirent* ent = ::readdir(dir);
    if (ent == nullptr) {
      const int err = errno;
      ::closedir(dir);
      if (err != 0) {
        return std::unexpected(FsError::from_errno(err, *p));
      }
      break;
    }
    const std::string_view name(ent->d_name);
    if (name == "." || name == "..") {
      continue;
    }
    EntryKind kind = EntryKind::Other;
    if (ent->d_type == DT_DIR) {
      kind = EntryKind::Directory;
    } else if (ent->d_type == DT_LNK) {
      kind = EntryKind::Symlink;
    } else if (ent->d_type == DT_REG) {
      kind = EntryKind::File;
    } else if (ent->d_type == DT_UNKNOWN) {
      struct stat est {};
      if (::fstatat(::dirfd(dir), ent->d_name, &est, AT_SYMLINK_NOFOLLOW) == 0) {
        kind = fd_io::kind_of_mode(est.st_mode);
      }
    }
    out.push_back(DirEntry{base::utf8_lossy::decode(name), kind});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

}  // namespace workspace_fs
