#include "local_runtime/share_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "base/random.hpp"

namespace local_runtime::share_files {
namespace {

constexpr std::size_t kMaxPlainName = 128;

// Closes a descriptor on every path out of a function.
class FdGuard {
public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  // Closes now and reports the close's error number (0 on success).
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

private:
  int fd_;
};

int write_all(int fd, std::string_view content) {
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

std::string random_suffix() {
  std::string out = base::random_hex(base::system_random(), 8);
  if (out.empty()) {
    // The name only needs to be unused; the exclusive create refuses a clash.
    return fmt::format("{}", ::getpid());
  }
  return out;
}

}  // namespace

std::string os_error_text(int err) {
  char buf[256];
  const char* text = ::strerror_r(err, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, err);
}

IoError os_io_error(int err) {
  return IoError{IoErrorKind::Os, err, os_error_text(err)};
}

std::optional<std::filesystem::path> share_state_dir() {
  const char* dir = std::getenv(std::string(kShareStateDirVariable).c_str());
  if (dir != nullptr && *dir != '\0') {
    return std::filesystem::path(dir);
  }
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') {
    return std::filesystem::path(home) / kShareStateHomeFolder;
  }
  return std::nullopt;
}

std::expected<void, IoError> create_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    return std::unexpected(os_io_error(ec.value()));
  }
  return {};
}

std::expected<void, IoError> make_private_dir(const std::filesystem::path& dir) {
  if (::chmod(dir.c_str(), S_IRWXU) != 0) {
    return std::unexpected(os_io_error(errno));
  }
  return {};
}

std::expected<void, IoError> create_exclusive(const std::filesystem::path& path,
                                              std::string_view content) {
  FdGuard fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    S_IRUSR | S_IWUSR));
  if (fd.get() < 0) {
    return std::unexpected(os_io_error(errno));
  }
  if (const int err = write_all(fd.get(), content); err != 0) {
    return std::unexpected(os_io_error(err));
  }
  if (const int err = fd.close(); err != 0) {
    return std::unexpected(os_io_error(err));
  }
  return {};
}

std::expected<void, IoError> replace_private(const std::filesystem::path& path,
                                             std::string_view content) {
  std::filesystem::path temp = path;
  temp += fmt::format(".tmp-{}", random_suffix());
  FdGuard fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    S_IRUSR | S_IWUSR));
  if (fd.get() < 0) {
    return std::unexpected(os_io_error(errno));
  }
  int err = write_all(fd.get(), content);
  if (err == 0 && ::fsync(fd.get()) != 0) {
    err = errno;
  }
  if (err == 0) {
    err = fd.close();
  }
  if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) {
    err = errno;
  }
  if (err != 0) {
    ::unlink(temp.c_str());
    return std::unexpected(os_io_error(err));
  }
  // Make the rename durable; the new file is in place whatever this reports.
  const auto parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  FdGuard dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) {
    ::fsync(dir.get());
  }
  return {};
}

std::expected<std::string, IoError> read_file(const std::filesystem::path& path) {
  FdGuard fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    return std::unexpected(os_io_error(errno));
  }
  std::string text;
  std::array<char, 65536> buf{};
  while (true) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(os_io_error(errno));
    }
    if (n == 0) {
      return text;
    }
    text.append(buf.data(), static_cast<std::size_t>(n));
  }
}

std::uint64_t unix_millis(std::chrono::system_clock::time_point time) {
  const auto since = time.time_since_epoch();
  if (since.count() < 0) {
    return 0;
  }
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

bool is_plain_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxPlainName) {
    return false;
  }
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) {
      return false;
    }
  }
  return true;
}

}  // namespace local_runtime::share_files
