#include "local_gateway/satellite/inventory_env.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include <unicode/unistr.h>

#include "base/clock.hpp"
#include "base/js/string.hpp"
#include "base/node_path_posix.hpp"
#include "base/node_path_win32.hpp"
#include "base/utf8_lossy.hpp"
#include "base/win32_path.hpp"

namespace local_gateway::satellite::inventory_env {
namespace {

bool is_win32_separator(char c) {
  return c == '/' || c == '\\';
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

// Windows rules work on UTF-16 units, as JavaScript strings do; invalid UTF-8 reads as U+FFFD.
std::u16string utf8_to_utf16(std::string_view text) {
  const icu::UnicodeString units = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  return std::u16string(units.getBuffer(), static_cast<std::size_t>(units.length()));
}

std::string utf16_to_utf8(std::u16string_view units) {
  std::string out;
  icu::UnicodeString(units.data(), static_cast<std::int32_t>(units.size())).toUTF8String(out);
  return out;
}

std::optional<std::string> password_database_home() {
  passwd entry{};
  passwd* found = nullptr;
  auto buffer = std::make_unique<char[]>(kPasswordBufferSize);
  if (::getpwuid_r(::getuid(), &entry, buffer.get(), kPasswordBufferSize, &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr) {
    return std::nullopt;
  }
  return base::utf8_lossy::decode(found->pw_dir);
}

std::optional<std::string> current_directory() {
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) {
    return std::nullopt;
  }
  return base::utf8_lossy::decode(cwd.native());
}

Platform build_platform() {
#if defined(_WIN32)
  return Platform::Windows;
#elif defined(__APPLE__)
  return Platform::MacOs;
#else
  return Platform::Linux;
#endif
}

}  // namespace

std::optional<std::string> non_empty_var(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  return base::utf8_lossy::decode(value);
}

std::optional<InventoryEnv> InventoryEnv::live() {
  const auto since_epoch = base::system_clock().wall_now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return build({.var = non_empty_var,
                .password_home = password_database_home,
                .cwd = current_directory(),
                .now_ms = ms < 0 ? 0.0 : static_cast<double>(ms),
                .platform = build_platform()});
}

std::optional<InventoryEnv> InventoryEnv::build(const EnvSources& sources) {
  std::optional<std::string> home = sources.var("HOME");
  if (!home) {
    home = sources.password_home();
  }
  if (!home || home->empty()) {
    return std::nullopt;
  }
  std::string tmp_dir(kDefaultTmpDir);
  for (std::string_view name : {"TMPDIR", "TMP", "TEMP"}) {
    if (auto value = sources.var(name)) {
      tmp_dir = std::move(*value);
      break;
    }
  }
  if (tmp_dir.size() > 1 && tmp_dir.ends_with('/')) {
    tmp_dir.pop_back();
  }
  InventoryEnv env;
  env.cwd = sources.cwd.value_or(*home);
  env.home = std::move(*home);
  env.tmp_dir = std::move(tmp_dir);
  env.app_data = sources.var("APPDATA");
  env.repo_roots = sources.var(kRepoRootsVar);
  env.codex_sessions_dir = sources.var(kCodexSessionsDirVar);
  env.now_ms = sources.now_ms;
  env.platform = sources.platform;
  return env;
}

std::string posix_normalize(std::string_view path) {
  return base::node_path_posix::normalize(path);
}

Win32Root win32_root(std::string_view path) {
  if (path.empty()) {
    return {};
  }
  if (is_win32_separator(path[0])) {
    if (path.size() > 2 && is_win32_separator(path[1]) && !is_win32_separator(path[2])) {
      // A share: two separators, a server, a separator and a share name.
      std::size_t at = 2;
      while (at < path.size() && !is_win32_separator(path[at])) {
        ++at;
      }
      if (at < path.size()) {
        std::size_t share = at;
        while (share < path.size() && is_win32_separator(path[share])) {
          ++share;
        }
        std::size_t end = share;
        while (end < path.size() && !is_win32_separator(path[end])) {
          ++end;
        }
        if (end > share) {
          return {path.substr(0, end), true, path.substr(end)};
        }
      }
    }
    return {{}, true, path};
  }
  if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') {
    return {path.substr(0, 2), path.size() > 2 && is_win32_separator(path[2]), path.substr(2)};
  }
  return {{}, false, path};
}

std::string win32_basename(std::string_view path) {
  return base::win32_path::basename(path);
}

std::string node_path_basename(const InventoryEnv& env, std::string_view path) {
  return Scan::basename(env.platform, path);
}

bool Scan::is_absolute_root(std::string_view path) const {
  const std::string_view t = base::js::js_trim(path);
  if (t.empty()) {
    return false;
  }
  if (windows()) {
    if (win32_root(t).is_absolute) {
      return true;
    }
  }
  if (t.size() >= 3 && is_ascii_letter(t[0]) && t[1] == ':' && is_win32_separator(t[2])) {
    return true;
  }
  if (t.size() == 1) {
    return t == "/";
  }
  return t.starts_with("\\\\") || t.starts_with('/');
}

std::optional<std::string> Scan::resolve(std::string_view path) const {
  if (windows()) {
    return resolve_win32(path);
  }
  std::string joined =
      !path.empty() && path.front() == '/' ? std::string(path) : env_.cwd + "/" + std::string(path);
  std::string out = posix_normalize(joined);
  if (out.size() > 1 && out.ends_with('/')) {
    out.pop_back();
  }
  return out;
}

std::string Scan::resolve_win32(std::string_view path) const {
  const Win32Root r = win32_root(path);
  std::string joined;
  if (r.is_absolute && !r.root.empty()) {
    joined = path;
  } else {
    const Win32Root c = win32_root(env_.cwd);
    if (r.is_absolute) {
      joined = std::string(c.root) + std::string(path);
    } else if (r.root.empty()) {
      joined = env_.cwd + "\\" + std::string(path);
    } else if (equal_ignoring_ascii_case(r.root, c.root)) {
      joined = env_.cwd + "\\" + std::string(r.rest);
    } else {
      joined = std::string(r.root) + "\\" + std::string(r.rest);
    }
  }
  std::string out = utf16_to_utf8(base::node_path_win32::normalize_units(utf8_to_utf16(joined)));
  const Win32Root result = win32_root(out);
  if (result.rest.size() >= 2 && out.ends_with('\\')) {
    out.pop_back();
  }
  if (result.root.empty() && out == ".") {
    return env_.cwd;
  }
  return out;
}

std::optional<std::string> Scan::normalize_root(std::string_view path) const {
  if (!is_absolute_root(path)) {
    return std::nullopt;
  }
  return resolve(path);
}

std::filesystem::path Scan::fs_path(std::string_view path) const {
  return std::filesystem::path(env_.cwd) / std::filesystem::path(path);
}

std::string Scan::dirname(std::string_view path) const {
  if (windows()) {
    return base::node_path_win32::dirname(path);
  }
  return base::node_path_posix::dirname(path);
}

std::string Scan::basename(Platform platform, std::string_view path) {
  if (platform == Platform::Windows) {
    return win32_basename(path);
  }
  while (!path.empty() && path.back() == '/') {
    path.remove_suffix(1);
  }
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::optional<double> Scan::mtime(std::string_view path) const {
  struct stat st {};
  if (::stat(fs_path(path).c_str(), &st) != 0) {
    return std::nullopt;
  }
  return (static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9) *
         1000;
}

std::optional<std::vector<DirEntry>> Scan::read_dir(std::string_view path) const {
  if (path.empty()) {
    return std::nullopt;
  }
  const auto close = [](DIR* d) { ::closedir(d); };
  std::unique_ptr<DIR, decltype(close)> dir(::opendir(fs_path(path).c_str()), close);
  if (!dir) {
    return std::nullopt;
  }
  struct Raw {
    std::string name;
    mode_t type;
  };
  std::vector<Raw> raw;
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") {
      continue;
    }
    mode_t type = DTTOIF(entry->d_type);
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
      }
      type = st.st_mode & S_IFMT;
    }
    raw.push_back({std::string(name), type});
    errno = 0;
  }
  if (errno != 0) {
    return std::nullopt;
  }
  std::sort(raw.begin(), raw.end(), [](const Raw& a, const Raw& b) { return a.name < b.name; });
  std::vector<DirEntry> out;
  out.reserve(raw.size());
  for (const Raw& r : raw) {
    out.push_back({.name = base::utf8_lossy::decode(r.name),
                   .is_dir = S_ISDIR(r.type),
                   .is_file = S_ISREG(r.type),
                   .is_symlink = S_ISLNK(r.type)});
  }
  return out;
}

}  // namespace local_gateway::satellite::inventory_env
