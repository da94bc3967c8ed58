#include "workspace_fs/fd_io.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace workspace_fs::fd_io {

std::expected<std::string, int> read_all(int fd) {
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    out.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(errno);
    }
    if (n == 0) {
      return out;
    }
    out.append(buf, static_cast<std::size_t>(n));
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
