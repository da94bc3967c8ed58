#include "orrery_client/worker/relay_mcp/runtime_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "base/random.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8_lossy.hpp"
#include "client_access/device.hpp"

namespace orrery_client::worker::relay_mcp {
namespace {


std::error_code last_error() {
  return {errno, std::system_category()};
}

Failure plain(std::string_view prefix, std::string_view path) {
  Failure f;
  f.message = fmt::format("{}{}", prefix, path);
  return f;
}

}  // namespace

std::expected<std::string, Failure> secure_read(const std::string& path, std::size_t max_bytes) {
  struct stat before {};
  if (::lstat(path.c_str(), &before) != 0) {
    return std::unexpected(plain(kRuntimeFileUnavailable, path));
  }
  if (!S_ISREG(before.st_mode) || static_cast<std::size_t>(before.st_size) > max_bytes) {
    return std::unexpected(plain(kRuntimeFileNotSmallRegular, path));
  }
  if ((before.st_mode & 077) != 0) {
    return std::unexpected(plain(kRuntimeFileTooBroad, path));
  }
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    return std::unexpected(node_fs_failure(last_error(), "open", {path}));
  }
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) {
    return std::unexpected(
        Failure::unsupported(fmt::format("{}{}", kRuntimeFileFstatFailed, last_error().message())));
  }
  if (!S_ISREG(opened.st_mode) || opened.st_dev != before.st_dev ||
      opened.st_ino != before.st_ino) {
    return std::unexpected(plain(kRuntimeFileChanged, path));
  }
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(Failure::unsupported(
          fmt::format("{}{}", kRuntimeFileReadFailed, last_error().message())));
    }
    if (n == 0) {
      break;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return base::utf8_lossy::decode(bytes);
}

std::expected<void, Failure> replace_private_file(const std::string& path, std::string_view bytes) {
  const std::string temp =
      fmt::format("{}{}{}-{}", path, kTempInfix, ::getpid(), base::uuid_v4(base::system_random()));
  base::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    return std::unexpected(node_fs_failure(last_error(), "open", {temp}));
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      const std::error_code error =
          n < 0 ? last_error() : std::make_error_code(std::errc::io_error);
      return std::unexpected(node_fs_failure(error, "write", {}));
    }
    written += static_cast<std::size_t>(n);
  }
  // Flushed before the rename so that a crash never leaves a renamed but empty state file.
  if (::fsync(fd.get()) != 0) {
    return std::unexpected(node_fs_failure(last_error(), "write", {}));
  }
  fd.reset();
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    return std::unexpected(node_fs_failure(last_error(), "rename", {temp, path}));
  }
  (void)::chmod(path.c_str(), 0600);
  return {};
}

}  // namespace orrery_client::worker::relay_mcp
