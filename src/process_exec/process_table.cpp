#include "process_exec/process_table.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>

#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "process_exec/platform/proc_process_table.hpp"

extern char** environ;

namespace process_exec {

namespace {

std::optional<std::int32_t> parse_i32(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') {
      return std::nullopt;
    }
  }
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && base::is_ascii_space(line[i])) {
      ++i;
    }
    std::size_t start = i;
    while (i < line.size() && !base::is_ascii_space(line[i])) {
      ++i;
    }
    if (i > start) {
      fields.push_back(line.substr(start, i - start));
    }
  }
  return fields;
}

}  // namespace

std::vector<std::int32_t> live_group_members(std::string_view table, std::int32_t pgid) {
  std::vector<std::int32_t> live;
  while (!table.empty()) {
    std::size_t end = table.find('\n');
    std::string_view line = table.substr(0, end);
    table = end == std::string_view::npos ? std::string_view{} : table.substr(end + 1);
    std::vector<std::string_view> fields = fields_of(line);
    if (fields.size() < 3) {
      continue;
    }
    auto pid = parse_i32(fields[0]);
    auto group = parse_i32(fields[1]);
    if (!pid || !group) {
      continue;
    }
    if (*group == pgid && !fields[2].starts_with('Z')) {
      live.push_back(*pid);
    }
  }
  return live;
}

GroupObservation observe_group(const ProcessTable& table, std::int32_t pgid) {
  return table.live_members(pgid);
}

GroupObservation PsProcessTable::live_members(std::int32_t pgid) const {
  auto text = list();
  if (!text) {
    return std::unexpected(std::move(text.error()));
  }
  return live_group_members(*text, pgid);
}

std::expected<std::string, std::string> PsProcessTable::list() const {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return std::unexpected(std::string(kPsExecError));
  }
  base::UniqueFd read_end(fds[0]);
  base::UniqueFd write_end(fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string program(kPsProgram);
  std::string list_arg(kPsListArg);
  std::string format_arg(kPsFormatArg);
  char* argv[] = {program.data(), list_arg.data(), format_arg.data(), nullptr};
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    return std::unexpected(std::string(kPsExecError));
  }
  write_end.reset();
  std::string out;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return std::unexpected(std::string(kPsStatusError));
    }
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::unexpected(std::string(kPsStatusError));
  }
  return out;
}

std::shared_ptr<const ProcessTable> system_process_table() {
  static const std::shared_ptr<const ProcessTable> table =
      platform::proc_process_table_available()
          ? std::shared_ptr<const ProcessTable>(
                std::make_shared<const platform::ProcProcessTable>())
          : std::make_shared<const PsProcessTable>();
  return table;
}

}  // namespace process_exec
