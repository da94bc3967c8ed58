#include "base/safe_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "base/unique_fd.hpp"

namespace base::safe_file {
namespace {

// Exclusive creates give up after this many taken names.
constexpr unsigned kMaxTempAttempts = 16;
// Read chunk of the guarded reader.
constexpr std::size_t kReadChunk = 65536;

std::unexpected<WriteError> fail(Step step, int err, std::string temp = {}) {
  return std::unexpected(WriteError{step, err, std::move(temp)});
}

// The mode (and owner) the new file takes: the replaced regular file's when asked and present,
// else the caller's mode (left to the kernel's umask filter at creation when asked).
struct Target {
  mode_t mode = 0;
  bool exact = true;
  bool keep_owner = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

Target target_of(int dir_fd, const std::string& name, const Options& options) {
  Target out;
  out.mode = options.mode & 07777;
  out.exact = !options.apply_umask;
  if (options.keep_existing_mode) {
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      out.mode = st.st_mode & 07777;
      out.exact = true;
      out.keep_owner = true;
      out.uid = st.st_uid;
      out.gid = st.st_gid;
    }
  }
  return out;
}

// Creates the sibling; gives its descriptor and name.
std::expected<std::pair<UniqueFd, std::string>, WriteError> create_temp(int dir_fd,
                                                                         std::string_view name,
                                                                         const Options& options,
                                                                         const Target& want) {
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC |
                    (options.reuse_stale_temp ? O_TRUNC : O_EXCL);
  for (unsigned attempt = 0;; ++attempt) {
    std::string temp = options.temp_name ? options.temp_name(name, attempt)
                                         : default_temp_name(name, attempt);
    // An exact mode is set by fchmod below; until then the sibling is private.
    UniqueFd fd(::openat(dir_fd, temp.c_str(), flags, want.exact ? 0600 : want.mode));
    if (fd) {
      return std::pair{std::move(fd), std::move(temp)};
    }
    const int err = errno;
    if (err != EEXIST || options.reuse_stale_temp || attempt + 1 >= kMaxTempAttempts) {
      return fail(Step::CreateTemp, err, std::move(temp));
    }
  }
}

}  // namespace

std::expected<void, int> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(errno);
    }
    if (n == 0) {
      // No progress and no error: report it as the device refusing more data.
      return std::unexpected(EIO);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string default_temp_name(std::string_view name, unsigned attempt) {
  static std::atomic<std::uint64_t> counter{0};
  std::uint32_t noise = 0;
  if (::getrandom(&noise, sizeof noise, GRND_NONBLOCK) != sizeof noise) {
    // The name only has to be unused; the exclusive create refuses a clash and tries again.
    noise = attempt;
  }
  return fmt::format("{}.tmp-{}-{}-{:08x}", name, ::getpid(), counter.fetch_add(1), noise);
}

std::expected<void, WriteError> replace_at(int dir_fd,
                                           std::string_view name,
                                           const Fill& fill,
                                           const Options& options) {
  const std::string target(name);
  const Target want = target_of(dir_fd, target, options);
  auto created = create_temp(dir_fd, name, options, want);
  if (!created) {
    return std::unexpected(std::move(created.error()));
  }
  auto& [fd, temp] = *created;
  const auto abandon = [&](Step step, int err) {
    fd.reset();
    ::unlinkat(dir_fd, temp.c_str(), 0);
    return fail(step, err, temp);
  };
  if (want.keep_owner) {
    // Only a privileged writer can give the file back to another owner; an unprivileged one
    // owns the replacement, as it would own any file it creates. Before fchmod, which a
    // change of owner would undo for set-id bits.
    (void)::fchown(fd.get(), want.uid, want.gid);
  }
  if (want.exact && ::fchmod(fd.get(), want.mode) != 0) {
    return abandon(Step::Write, errno);
  }
  if (auto filled = fill(fd.get()); !filled) {
    return abandon(Step::Write, filled.error());
  }
  if (::fsync(fd.get()) != 0) {
    return abandon(Step::SyncFile, errno);
  }
  // close(2) after a successful fsync reports nothing about the data.
  fd.reset();
  if (options.before_rename) {
    if (auto checked = options.before_rename(); !checked) {
      ::unlinkat(dir_fd, temp.c_str(), 0);
      return fail(Step::Rename, checked.error(), temp);
    }
  }
  const unsigned flags = options.no_replace ? RENAME_NOREPLACE : 0;
  if (::renameat2(dir_fd, temp.c_str(), dir_fd, target.c_str(), flags) != 0) {
    const int err = errno;
    ::unlinkat(dir_fd, temp.c_str(), 0);
    return fail(Step::Rename, err, temp);
  }
  // The rename is durable only once the folder is flushed; `dir_fd` may be an O_PATH
  // descriptor, which cannot be flushed, so the folder is opened for it.
  UniqueFd dir(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir || ::fsync(dir.get()) != 0) {
    const int err = errno;
    // Some file systems cannot flush a folder; the rename stands either way.
    if (err != EINVAL && err != ENOTSUP) {
      return fail(Step::SyncParent, err, temp);
    }
  }
  return {};
}

std::expected<void, WriteError> replace_at(int dir_fd,
                                           std::string_view name,
                                           std::string_view bytes,
                                           const Options& options) {
  return replace_at(
      dir_fd, name, [bytes](int fd) { return write_all(fd, bytes); }, options);
}

std::expected<void, WriteError> replace(const std::filesystem::path& path,
                                        std::string_view bytes,
                                        const Options& options) {
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : ".";
  UniqueFd dir(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const std::string name = path.filename().native();
  if (!dir) {
    const int err = errno;
    // The name the sibling would have had, so that callers can word the failure as the
    // sibling's creation.
    return fail(Step::OpenParent, err,
                options.temp_name ? options.temp_name(name, 0) : default_temp_name(name, 0));
  }
  return replace_at(dir.get(), name, bytes, options);
}

void remove_stale_temps(const std::filesystem::path& dir, std::string_view prefix) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    return;
  }
  DIR* listing = ::fdopendir(fd.get());
  if (listing == nullptr) {
    return;
  }
  (void)fd.release();  // owned by `listing` from here
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    struct stat st {};
    if (name.starts_with(prefix) &&
        ::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode)) {
      (void)::unlinkat(::dirfd(listing), entry->d_name, 0);
    }
  }
  ::closedir(listing);
}

namespace {

std::unexpected<ReadError> refuse_read(ReadRefusal refusal, int err = 0) {
  return std::unexpected(ReadError{refusal, err});
}

}  // namespace

std::expected<struct stat, ReadError> examine_guarded(const std::filesystem::path& path,
                                                      const ReadLimits& limits) {
  struct stat before {};
  if (::lstat(path.c_str(), &before) != 0) {
    return refuse_read(ReadRefusal::Unavailable, errno);
  }
  if (!S_ISREG(before.st_mode)) {
    return refuse_read(ReadRefusal::NotRegular);
  }
  if (static_cast<std::uint64_t>(before.st_size) > limits.max_bytes) {
    return refuse_read(ReadRefusal::TooLarge);
  }
  if (limits.private_only && (before.st_mode & 077) != 0) {
    return refuse_read(ReadRefusal::TooBroad);
  }
  return before;
}

std::expected<std::string, ReadError> read_examined(const std::filesystem::path& path,
                                                    const struct stat& examined,
                                                    const ReadLimits& limits) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    return refuse_read(ReadRefusal::Open, errno);
  }
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) {
    return refuse_read(ReadRefusal::Fstat, errno);
  }
  if (!S_ISREG(opened.st_mode) || opened.st_dev != examined.st_dev ||
      opened.st_ino != examined.st_ino) {
    return refuse_read(ReadRefusal::Changed);
  }
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(opened.st_size));
  std::string chunk(kReadChunk, '\0');
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return refuse_read(ReadRefusal::Read, errno);
    }
    if (n == 0) {
      return bytes;
    }
    bytes.append(chunk.data(), static_cast<std::size_t>(n));
    if (bytes.size() > limits.max_bytes) {
      // The file grew after it was examined.
      return refuse_read(ReadRefusal::TooLarge);
    }
  }
}

std::expected<std::string, ReadError> read_guarded(const std::filesystem::path& path,
                                                   const ReadLimits& limits) {
  auto examined = examine_guarded(path, limits);
  if (!examined) {
    return std::unexpected(examined.error());
  }
  return read_examined(path, *examined, limits);
}

}  // namespace base::safe_file
