#include "base/fsio.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "base/js/json.hpp"
#include "base/js/utf8.hpp"
#include "base/node_path_posix.hpp"
#include "base/safe_file.hpp"
#include "base/utf8_lossy.hpp"
#include "base/v8json.hpp"

namespace base::fsio {
namespace {


// Errors of this module that carry no operating-system number.
class FsioCategory : public std::error_category {
public:
  const char* name() const noexcept override { return "fsio"; }
  std::string message(int) const override { return "failed to write whole buffer"; }
};

const FsioCategory& fsio_category() {
  static const FsioCategory category;
  return category;
}

std::error_code last_error() {
  return {errno, std::generic_category()};
}

std::string lossy_utf8(std::string_view text) {
  return utf8_lossy::decode(text);
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// `path` without trailing separators (the root stays "/").
std::string trimmed(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') {
    path.remove_suffix(1);
  }
  return std::string(path);
}

// mkdir -p the way Rust's and Node's recursive creation do it: try the directory, create the
// missing parent on ENOENT and try again; an existing directory counts as success.
std::error_code create_all(const std::string& path, int depth = 0) {
  if (path.empty()) {
    return {};
  }
  if (::mkdir(path.c_str(), 0777) == 0) {
    return {};
  }
  std::error_code error = last_error();
  if (error.value() != ENOENT) {
    return is_directory(path) ? std::error_code() : error;
  }
  const std::size_t cut = path.find_last_of('/');
  if (cut == std::string::npos || depth > 4096) {
    return error;
  }
  const std::string parent = trimmed(path.substr(0, cut == 0 ? 1 : cut));
  if (parent == path) {
    return error;
  }
  if (std::error_code parent_error = create_all(parent, depth + 1)) {
    return parent_error;
  }
  if (::mkdir(path.c_str(), 0777) == 0) {
    return {};
  }
  error = last_error();
  return is_directory(path) ? std::error_code() : error;
}

// Whole file content, or nothing on any failure.
std::optional<std::string> read_all(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  std::string out;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) {
      break;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// The variable's value, or "" when unset or not UTF-8.
std::string env_text(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || !js::is_valid_utf8(value)) {
    return "";
  }
  return value;
}

}  // namespace

std::error_code write_zero_error() {
  return {1, fsio_category()};
}

std::optional<NodeErrorRow> uv_error(const std::error_code& error) {
  if (error.category() != std::generic_category() && error.category() != std::system_category()) {
    return std::nullopt;
  }
  for (const NodeErrorRow& row : kNodeErrors) {
    if (row.number == error.value()) {
      return row;
    }
  }
  return std::nullopt;
}

std::string_view errno_name(int number) {
  for (const NodeErrorRow& row : kNodeErrors) {
    if (row.number == number) {
      return row.code;
    }
  }
  for (const NodeErrorCode& row : kNodeErrorCodes) {
    if (row.number == number) {
      return row.code;
    }
  }
  return kUnknownErrorCode;
}

std::string_view errno_name(const std::error_code& error) {
  if (error.category() != std::generic_category() && error.category() != std::system_category()) {
    return kUnknownErrorCode;
  }
  return errno_name(error.value());
}

Fail node_error(const std::error_code& error,
                std::string_view syscall,
                std::string_view path,
                std::optional<std::string_view> dest) {
  if (const auto row = uv_error(error)) {
    std::string message = fmt::format("{}: {}, {} '{}'", row->code, row->message, syscall, path);
    if (dest) {
      message += fmt::format(" -> '{}'", *dest);
    }
    return Fail::error(std::move(message));
  }
  const bool os_error =
      error.category() == std::generic_category() || error.category() == std::system_category();
  const std::string description =
      os_error ? fmt::format("{} (os error {})", error.message(), error.value()) : error.message();
  return Fail::unsupported(fmt::format("{} {}{}{}", syscall, path, kCannotWord, description));
}

std::expected<void, Fail> write_json(std::string_view dir,
                                     std::string_view file,
                                     const js::JsValue& value) {
  if (std::error_code error = create_all(trimmed(dir))) {
    return std::unexpected(node_error(error, "mkdir", dir));
  }
  const std::string temporary = fmt::format("{}.{}.tmp", file, ::getpid());
  const std::string text = js::stringify_pretty(value, 2);
  safe_file::Options options;
  options.mode = kJsonFileMode;
  options.temp_name = [&temporary](std::string_view, unsigned) {
    return dirname_and_basename(temporary).second;
  };
  // The temporary name is fixed per process: a leftover of a killed writer is reused, while a
  // symbolic link planted there is refused rather than written through.
  options.reuse_stale_temp = true;
  auto written = safe_file::replace(std::filesystem::path(std::string(file)), text, options);
  if (written) {
    return {};
  }
  const std::error_code error(written.error().os_error, std::generic_category());
  switch (written.error().step) {
    case safe_file::Step::OpenParent:
    case safe_file::Step::CreateTemp:
      return std::unexpected(node_error(error, "open", temporary));
    case safe_file::Step::Write:
      return std::unexpected(node_error(error, "write", temporary));
    case safe_file::Step::SyncFile:
      return std::unexpected(node_error(error, "fsync", temporary));
    case safe_file::Step::Rename:
      return std::unexpected(node_error(error, "rename", temporary, file));
    case safe_file::Step::SyncParent:
      return std::unexpected(node_error(error, "fsync", dir));
  }
  return std::unexpected(node_error(error, "write", temporary));
}

std::expected<std::optional<js::JsValue>, Fail> read_json(std::string_view file) {
  const auto bytes = read_all(std::string(file));
  if (!bytes) {
    return std::optional<js::JsValue>();
  }
  v8json::Parsed parsed = v8json::json_parse(lossy_utf8(*bytes));
  if (auto* value = std::get_if<js::JsValue>(&parsed)) {
    return std::optional<js::JsValue>(std::move(*value));
  }
  if (auto* unsupported = std::get_if<v8json::Unsupported>(&parsed)) {
    return std::unexpected(Fail::unsupported(fmt::format("{}: {}", file, unsupported->reason)));
  }
  return std::optional<js::JsValue>();
}

std::string node_resolve(std::string_view path) {
  return node_path_posix::resolve(std::span<const std::string_view>(&path, 1));
}

std::string node_resolve_in(std::string_view base, std::string_view path) {
  const std::array<std::string_view, 2> parts{base, path};
  return node_path_posix::resolve(std::span<const std::string_view>(parts));
}

std::pair<std::string, std::string> dirname_and_basename(std::string_view path) {
  // Components after an optional root; "." is skipped except at the very start of a relative
  // path, as path component iteration does it.
  struct Span {
    std::size_t begin;
    std::size_t end;
  };
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<Span> parts;
  std::size_t at = 0;
  while (at < path.size()) {
    while (at < path.size() && path[at] == '/') {
      ++at;
    }
    const std::size_t begin = at;
    while (at < path.size() && path[at] != '/') {
      ++at;
    }
    if (at == begin) {
      break;
    }
    const std::string_view name = path.substr(begin, at - begin);
    if (name == "." && !(begin == 0 && !rooted)) {
      continue;
    }
    parts.push_back({begin, at});
  }
  if (parts.empty()) {
    return {std::string(path), ""};
  }
  const Span last = parts.back();
  const std::string_view name = path.substr(last.begin, last.end - last.begin);
  std::string base = name == "." || name == ".." ? "" : std::string(name);
  if (parts.size() == 1) {
    return {rooted ? "/" : "", std::move(base)};
  }
  return {std::string(path.substr(0, parts[parts.size() - 2].end)), std::move(base)};
}

void unlink_quietly(std::string_view path) {
  const std::string target(path);
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return;
  }
  (void)::unlink(target.c_str());
}

bool is_worker_home(const js::JsValue& candidate, std::optional<std::string_view> expected_parent) {
  HomeEnv env;
  env.base_dir = node_path_posix::current_directory();
  // An unset variable reads as the empty text, which resolves as the base directory.
  env.server_gateway_home = env_text(kEnvServerGatewayHome);
  env.gateway_home = env_text(kEnvGatewayHome);
  env.worker_home = env_text(kEnvWorkerHome);
  if (!expected_parent) {
    // No parent matches a resolved path's parent, which is never empty.
    return is_worker_home(candidate, env);
  }
  env.home = std::string(*expected_parent);
  return is_worker_home(candidate, env);
}

bool is_worker_home(const js::JsValue& candidate, const HomeEnv& env) {
  const std::string* text = candidate.get_if<std::string>();
  if (text == nullptr || text->empty() || text->front() != '/') {
    return false;
  }
  const std::string resolved = node_resolve_in(env.base_dir, *text);
  const auto [dir, base] = dirname_and_basename(resolved);

  const bool server_gateway =
      env.server_gateway_home == kServerGatewaySwitchOn && base == kGatewayDirName &&
      node_resolve_in(env.base_dir, env.gateway_home.value_or("")) == resolved &&
      node_resolve_in(env.base_dir, env.worker_home.value_or("")) == resolved;
  if (!server_gateway) {
    if (env.home.empty() || dir != env.home) {
      return false;
    }
    if (!base.starts_with(kWorkerHomePrefix) || base.size() <= kWorkerHomePrefix.size()) {
      return false;
    }
  }
  struct stat st {};
  if (::lstat(resolved.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return false;
  }
  const std::string config = resolved + "/" + std::string(kConfigFileName);
  struct stat followed {};
  struct stat own {};
  return ::stat(config.c_str(), &followed) == 0 && ::lstat(config.c_str(), &own) == 0 &&
         S_ISREG(own.st_mode);
}

}  // namespace base::fsio
