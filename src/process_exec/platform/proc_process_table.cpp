#include "process_exec/platform/proc_process_table.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>

#include "base/unique_fd.hpp"

namespace process_exec::platform {

namespace {

std::optional<pid_t> pid_of_entry(std::string_view name) {
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc{} || end != name.data() + name.size() || pid <= 0) {
    return std::nullopt;
  }
  return pid;
}

// The state letter of a process from its stat line ("pid (name) S ..."); the name may hold
// spaces and parentheses, so the state follows the last ")". None when the process is gone.
std::optional<char> state_of(int proc_fd, pid_t pid) {
  char path[32];
  auto [end, ec] = std::to_chars(path, path + sizeof path - 6, pid);
  if (ec != std::errc{}) {
    return std::nullopt;
  }
  std::string_view suffix = "/stat";
  for (char c : suffix) {
    *end++ = c;
  }
  *end = '\0';
  base::UniqueFd fd(::openat(proc_fd, path, O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    return std::nullopt;
  }
  char buffer[512];
  ssize_t n = 0;
  do {
    n = ::read(fd.get(), buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    return std::nullopt;
  }
  const std::string_view line(buffer, static_cast<std::size_t>(n));
  const std::size_t close = line.rfind(')');
  if (close == std::string_view::npos || close + 2 >= line.size()) {
    return std::nullopt;
  }
  return line[close + 2];
}

}  // namespace

GroupObservation ProcProcessTable::live_members(std::int32_t pgid) const {
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) {
    return std::unexpected(std::string(kProcReadError));
  }
  std::vector<std::int32_t> live;
  const int proc_fd = ::dirfd(dir);
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      break;
    }
    const std::optional<pid_t> pid = pid_of_entry(entry->d_name);
    if (!pid || ::getpgid(*pid) != pgid) {
      continue;  // not a process, not of the group, or already gone
    }
    const std::optional<char> state = state_of(proc_fd, *pid);
    if (state && *state != 'Z') {
      live.push_back(static_cast<std::int32_t>(*pid));
    }
  }
  const bool failed = errno != 0;
  ::closedir(dir);
  if (failed) {
    return std::unexpected(std::string(kProcReadError));
  }
  return live;
}

bool proc_process_table_available() {
  return ::access("/proc/self/stat", R_OK) == 0;
}

}  // namespace process_exec::platform
