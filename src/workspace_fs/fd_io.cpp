#include "workspace_fs/fd_io.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace workspace_fs::fd_io {

std::expected<std::string, int> read_all(int fd) {
  struct stat st {};
  const bool sized = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  return read_all(fd, sized ? static_cast<std::uint64_t>(st.st_size) : 0);
}

std::expected<std::string, int> read_all(int fd, std::uint64_t size_hint) {
  // One byte more than expected, so the end-of-file read of an unchanged file needs no growth.
  constexpr std::size_t kMinChunk = 65536;
  std::string out;
  out.resize(size_hint > 0 ? static_cast<std::size_t>(size_hint) + 1 : kMinChunk);
  std::size_t len = 0;
  for (;;) {
    if (len == out.size()) {
      out.resize(std::max(out.size() * 2, kMinChunk));
    }
    const ssize_t n = ::read(fd, out.data() + len, out.size() - len);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(errno);
    }
    if (n == 0) {
      out.resize(len);
      return out;
    }
    len += static_cast<std::size_t>(n);
  }
}

std::expected<void, int> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, int> copy_all(int from, int to) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(from, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(errno);
    }
    if (n == 0) {
      return {};
    }
    auto w = write_all(to, std::string_view(buf, static_cast<std::size_t>(n)));
    if (!w) {
      return w;
    }
  }
}

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISDIR(mode)) {
    return EntryKind::Directory;
  }
  if (S_ISREG(mode)) {
    return EntryKind::File;
  }
  if (S_ISLNK(mode)) {
    return EntryKind::Symlink;
  }
  return EntryKind::Other;
}

}  // namespace workspace_fs::fd_io
