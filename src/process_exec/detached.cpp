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

DetachedChild::DetachedChild(DetachedChild&& other) noexcept
    : pid_(other.pid_), owned_(other.owned_) {
  other.owned_ = false;
}

DetachedChild::~DetachedChild() {
  kill_and_reap();
}

std::expected<std::optional<std::string>, std::string> DetachedChild::try_wait() {
  // Without this check a waitpid on a reaped child's old pid could reap another child of this
  // process that has since been given the same pid.
  if (!owned_) {
    return std::unexpected(std::string(std::strerror(ECHILD)));
  }
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r < 0) {
    return std::unexpected(std::string(std::strerror(errno)));
  }
  if (r == 0) {
    return std::optional<std::string>();
  }
  owned_ = false;
  if (WIFEXITED(status)) {
    return std::optional<std::string>(fmt::format("exit status: {}", WEXITSTATUS(status)));
  }
  return std::optional<std::string>(fmt::format("signal: {}", WTERMSIG(status)));
}

void DetachedChild::kill_and_reap() {
  if (!owned_) {
    return;
  }
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  owned_ = false;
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
  // A session of its own: the child outlives its starter's process group and terminal. It starts
  // with no signal blocked and every signal at its default, whatever the starter blocked or
  // ignored, so that the signals that stop it arrive.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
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
