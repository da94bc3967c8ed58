#include "client_access/serve_child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

extern char** environ;

namespace client_access::serve_child {

ServeChild::ServeChild(ServeChild&& other) noexcept : pid_(other.pid_) {
  other.pid_ = -1;
}

ServeChild::~ServeChild() {
  if (pid_ > 0) {
    kill_and_reap();
  }
}

std::expected<std::optional<std::string>, std::string> ServeChild::try_wait() {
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

void ServeChild::kill_and_reap() {
  if (pid_ <= 0) {
    return;
  }
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

std::expected<ServeChild, std::string> spawn(const std::filesystem::path& exe,
                                             const std::vector<std::string>& args,
                                             const std::filesystem::path& log) {
  const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (log_fd < 0) {
    return std::unexpected(std::string(std::strerror(errno)));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, log_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, log_fd, 2);
  std::vector<std::string> storage;
  storage.push_back(exe.string());
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : storage) {
    argv.push_back(s.data());
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(log_fd);
  if (rc != 0) {
    return std::unexpected(fmt::format("start serve {}: {}", exe.string(), std::strerror(rc)));
  }
  return ServeChild(pid);
}

}  // namespace client_access::serve_child
