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
#include "base/safe_file.hpp"
#include "base/unique_fd.hpp"

namespace local_runtime::share_files {
namespace {

constexpr std::size_t kMaxPlainName = 128;

// The outcome of a safe-file write. A folder that cannot be flushed leaves the new file in
// place; that is reported as done.
std::expected<void, IoError> outcome(
    const std::expected<void, base::safe_file::WriteError>& written) {
  if (!written && written.error().step != base::safe_file::Step::SyncParent) {
    return std::unexpected(os_io_error(written.error().os_error));
  }
  return {};
}

PrivateStep private_step(base::safe_file::Step step) {
  switch (step) {
    case base::safe_file::Step::OpenParent:
    case base::safe_file::Step::CreateTemp:
      return PrivateStep::Open;
    case base::safe_file::Step::Write:
    case base::safe_file::Step::SyncFile:
      return PrivateStep::Write;
    case base::safe_file::Step::Rename:
    case base::safe_file::Step::SyncParent:
      break;
  }
  return PrivateStep::Rename;
}

}  // namespace

std::string os_error_text(int err) {
  char buf[256];
  const char* text = ::strerror_r(err, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, err);
}

IoError os_io_error(int err) {
  return IoError{IoErrorCode::Os, err, os_error_text(err)};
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
  base::safe_file::Options options;
  options.no_replace = true;
  return outcome(base::safe_file::replace(path, content, options));
}

std::expected<void, IoError> replace_private(const std::filesystem::path& path,
                                             std::string_view content,
                                             const PrivateWrite& options) {
  base::safe_file::Options write;
  write.mode = options.mode;
  const std::string name = path.filename().native();
  write.temp_name = [&name](std::string_view, unsigned) {
    return fmt::format("{}.tmp-{}-{}", name, ::getpid(), base::uuid_v4(base::system_random()));
  };
  if (options.before_rename) {
    write.before_rename = [&options]() -> std::expected<void, int> {
      options.before_rename();
      return {};
    };
  }
  auto written = base::safe_file::replace(path, content, write);
  if (written || written.error().step == base::safe_file::Step::SyncParent) {
    return {};
  }
  IoError error = os_io_error(written.error().os_error);
  error.step = private_step(written.error().step);
  error.temp_path = path.parent_path() / written.error().temp_name;
  return std::unexpected(std::move(error));
}

std::expected<std::string, IoError> read_file(const std::filesystem::path& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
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
