#include "testing/temp_home.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>

namespace orrery_testing {

namespace fs = std::filesystem;

namespace {

// Removes the entry `name` inside the open folder `dir_fd`, recursing into real folders only.
bool remove_at(int dir_fd, const char* name) {
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT;
  }
  if (!S_ISDIR(st.st_mode)) {
    return ::unlinkat(dir_fd, name, 0) == 0 || errno == ENOENT;
  }
  if ((st.st_mode & S_IRWXU) != S_IRWXU) {
    ::fchmodat(dir_fd, name, st.st_mode | S_IRWXU, 0);
  }
  int fd = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return false;
  }
  bool ok = true;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view child = entry->d_name;
    if (child == "." || child == "..") {
      continue;
    }
    ok = remove_at(::dirfd(dir), entry->d_name) && ok;
  }
  ::closedir(dir);
  return (::unlinkat(dir_fd, name, AT_REMOVEDIR) == 0 || errno == ENOENT) && ok;
}

}  // namespace

std::vector<std::string> make_env(const EnvEntries& entries) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const auto& [name, value] : entries) {
    out.push_back(fmt::format("{}={}", name, value));
  }
  return out;
}

bool remove_tree(const fs::path& path) {
  return remove_at(AT_FDCWD, path.c_str());
}

TempHome::TempHome() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) {
    base = "/tmp";
  }
  std::string pattern = (base / "orrery-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error(fmt::format("cannot create a temporary folder: {}", errno));
  }
  root_ = pattern;
  for (const char* sub : {"home", "tmp"}) {
    if (::mkdir((root_ / sub).c_str(), 0700) != 0) {
      throw std::runtime_error(fmt::format("cannot create {}", (root_ / sub).string()));
    }
  }
}

TempHome::~TempHome() {
  remove_tree(root_);
}

EnvEntries TempHome::env_entries(const EnvEntries& extra) const {
  const char* path = std::getenv("PATH");
  EnvEntries entries = {
      {"HOME", home().string()},
      {"TMPDIR", (root_ / "tmp").string()},
      {"PATH", path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin"},
      {"LANG", "C.UTF-8"},
  };
  for (const auto& [name, value] : extra) {
    bool replaced = false;
    for (auto& entry : entries) {
      if (entry.first == name) {
        entry.second = value;
        replaced = true;
      }
    }
    if (!replaced) {
      entries.emplace_back(name, value);
    }
  }
  return entries;
}

std::vector<std::string> TempHome::env(const EnvEntries& extra) const {
  return make_env(env_entries(extra));
}

fs::path TempHome::write_file(std::string_view relative, std::string_view content) const {
  fs::path target = root_ / relative;
  fs::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) {
    throw std::runtime_error(fmt::format("cannot write {}", target.string()));
  }
  return target;
}

}  // namespace orrery_testing
