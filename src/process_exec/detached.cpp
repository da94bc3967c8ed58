#include "process_exec/detached.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

extern char** environ;

namespace process_exec {

DetachedChild::DetachedChild(DetachedChild&& other) noexcept : pid_(other.pid_) {
  other.pid_ = -1;
}

DetachedChild::~DetachedChild() {
  kill_and_reap();
}

std::expected<std::optional<std::string>, std::string> DetachedChild::try_wait() {
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r < 0) {
    return std::unexpected(std::string(std::strerror(errno)));
  }
  if (r == 0) {
    return std::optional<std::string>();
  }
  pid_ = -1;
  if (WIFEXITED(status)) {
    return std::optional<std::string>(fmt::format("exit status: {}", WEXITSTATUS(status)));
  }
  return std::optional<std::string>(fmt::format("signal: {}", WTERMSIG(status)));
}

void DetachedChild::kill_and_reap() {
  if (pid_ <= 0) {
    return;
  }
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

std::expected<DetachedChild, std::string> spawn_detached(const std::filesystem::path& program,
                                                         const std::vector<std::string>& args,
                                                         const std::filesystem::path& output,
                                                         std::string_view start_label) {
  const int out_fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out_fd < 0) {
    return std::unexpected(std::string(std::strerror(errno)));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 2);
  std::vector<std::string> storage;
  storage.push_back(program.string());
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : storage) {
    argv.push_back(s.data());
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_fd);
  if (rc != 0) {
    return std::unexpected(
        fmt::format("{} {}: {}", start_label, program.string(), std::strerror(rc)));
  }
  return DetachedChild(pid);
}

int replace_process_image(const std::vector<std::string>& argv) {
  if (argv.empty()) {
    return EINVAL;
  }
  std::vector<std::string> storage = argv;
  std::vector<char*> pointers;
  for (std::string& s : storage) {
    pointers.push_back(s.data());
  }
  pointers.push_back(nullptr);
  ::execvp(pointers[0], pointers.data());
  return errno;
}

}  // namespace process_exec
