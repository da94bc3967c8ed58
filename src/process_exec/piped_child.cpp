#include "process_exec/piped_child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/unique_fd.hpp"
#include "process_exec/session_state.hpp"
#include "process_exec/spawn_support.hpp"

namespace process_exec {

namespace asio = boost::asio;

namespace {

// The search path of a child whose environment has no PATH, as the C library's exec functions
// use it.
std::string system_default_path() {
  const std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
  if (size == 0) {
    return "/bin:/usr/bin";
  }
  std::string out(size, '\0');
  (void)::confstr(_CS_PATH, out.data(), size);
  out.resize(size - 1);
  return out;
}

// Sends SIGKILL to the group and the process and waits for the process, retrying interruptions.
void kill_and_reap_blocking(pid_t pid) {
  (void)::kill(-pid, SIGKILL);
  (void)::kill(pid, SIGKILL);
  reap_pid_blocking(pid);
}

struct PipedSpawnAttributes {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  PipedSpawnAttributes() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~PipedSpawnAttributes() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  PipedSpawnAttributes(const PipedSpawnAttributes&) = delete;
  PipedSpawnAttributes& operator=(const PipedSpawnAttributes&) = delete;
};

PipedChild::Stream attach_fd(const asio::any_io_executor& executor, base::UniqueFd& fd) {
  auto stream = std::make_unique<asio::posix::stream_descriptor>(executor);
  boost::system::error_code ec;
  stream->assign(fd.get(), ec);
  if (ec) {
    return nullptr;  // the descriptor stays with `fd` and closes with it
  }
  (void)fd.release();
  return stream;
}

}  // namespace

// What the handle shares with the coroutine watching the child's end. Internally locked.
struct PipedChild::ExitWatch {
  // Guards `over`. Held across the group's kill, so that the handle cannot reap the child (and
  // free its id, which is the group's) in between.
  std::mutex mu;
  bool over = false;  // the handle stops the child itself, or the group was killed already
};

std::expected<std::string, int> resolve_in_path(std::string_view program,
                                                const std::optional<std::string>& path_value,
                                                const std::optional<std::filesystem::path>& cwd) {
  if (program.find('/') != std::string_view::npos) {
    return std::string(program);
  }
  if (program.empty()) {
    return std::unexpected(ENOENT);
  }
  const std::string path = path_value ? *path_value : system_default_path();
  int error = ENOENT;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find(':', start);
    std::string dir =
        path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + std::string(program);
    // A relative candidate is run after the child changed folder: look at it from there.
    const std::string seen =
        cwd && candidate.front() != '/' ? (*cwd / candidate).string() : candidate;
    struct stat st {};
    if (::stat(seen.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(seen.c_str(), X_OK) == 0) {
        return candidate;
      }
      error = EACCES;
    }
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  return std::unexpected(error);
}

PipedChild::PipedChild(pid_t pid, Stream stdin_writer, Stream stdout_reader, Stream stderr_reader)
    : pid_(pid),
      stdin_(std::move(stdin_writer)),
      stdout_(std::move(stdout_reader)),
      stderr_(std::move(stderr_reader)) {}

PipedChild::PipedChild(PipedChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(std::exchange(other.reaped_, true)),
      watch_(std::move(other.watch_)),
      wait_status_(other.wait_status_),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

PipedChild::~PipedChild() {
  if (pid_ > 0 && !reaped_) {
    end_watch(false);
    kill_and_reap_blocking(pid_);
  }
}

std::optional<std::uint32_t> PipedChild::pid() const {
  if (pid_ <= 0 || reaped_) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(pid_);
}

bool PipedChild::signal_group(int signal_number) const {
  if (pid_ <= 0 || reaped_) {
    return false;
  }
  // The group first, so that helpers the child started cannot outlive it; then the child in
  // case it left its group.
  const bool group = ::kill(-pid_, signal_number) == 0;
  const bool process = ::kill(pid_, signal_number) == 0;
  return group || process;
}

bool PipedChild::exited() {
  if (pid_ <= 0 || reaped_) {
    return true;
  }
  if (watch_) {
    // Looks without reaping, so that a child that ended on its own still takes its group along
    // while its id is held.
    siginfo_t info{};
    int r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    while (r < 0 && errno == EINTR) {
      r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    }
    if (r == 0 && info.si_pid == 0) {
      return false;
    }
    end_watch(true);
  }
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  while (r < 0 && errno == EINTR) {
    r = ::waitpid(pid_, &status, WNOHANG);
  }
  if (r == 0) {
    return false;
  }
  if (r == pid_) {
    wait_status_ = status;
  }
  reaped_ = true;  // reaped now, or not our child any more: nothing left to signal
  return true;
}

std::optional<int> PipedChild::exit_code() const {
  if (!wait_status_ || !WIFEXITED(*wait_status_)) {
    return std::nullopt;
  }
  return WEXITSTATUS(*wait_status_);
}

asio::awaitable<void> PipedChild::kill() {
  if (pid_ <= 0 || reaped_) {
    co_return;
  }
  end_watch(false);
  (void)signal_group(SIGKILL);
  const pid_t pid = pid_;
  co_await reap_pid_async(pid);
  reaped_ = true;
}

asio::awaitable<void> PipedChild::terminate(std::chrono::milliseconds grace) {
  if (pid_ <= 0 || reaped_) {
    co_return;
  }
  end_watch(false);  // the grace is the group's too: the child's end must not cut it short
  (void)signal_group(SIGTERM);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  auto pause = [&](std::chrono::milliseconds step) -> asio::awaitable<void> {
    timer.expires_at(std::min(std::chrono::steady_clock::now() + step, deadline));
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  };
  while (!exited()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      co_await kill();
      co_return;
    }
    co_await pause(std::chrono::milliseconds(5));
  }
  // The child is gone; the helpers it left in its group get the rest of the grace to end on the
  // SIGTERM they were sent, then SIGKILL. The child had to be reaped first: a group whose
  // leader is a zombie never looks empty. Its id cannot be handed out again while any member
  // is left, and the probing stops at the first answer that none is.
  const pid_t group = pid_;
  auto step = std::chrono::milliseconds(1);
  while (::kill(-group, 0) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      (void)::kill(-group, SIGKILL);
      co_return;
    }
    co_await pause(step);
    step = std::min(step * 2, std::chrono::milliseconds(20));
  }
}

void PipedChild::kill_group_on_own_exit(const asio::any_io_executor& executor) {
  if (pid_ <= 0 || reaped_ || watch_) {
    return;
  }
  // The child is not reaped before its handle says so, so the id still names it.
  base::UniqueFd pid_fd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  if (!pid_fd) {
    return;  // no pidfds here: the end of the child's output stays the only signal
  }
  Stream stream = attach_fd(executor, pid_fd);
  if (!stream) {
    return;
  }
  watch_ = std::make_shared<ExitWatch>();
  asio::co_spawn(executor, watch_for_end(watch_, std::move(stream), pid_), asio::detached);
}

void PipedChild::end_watch(bool child_ended) {
  if (!watch_) {
    return;
  }
  std::lock_guard lock(watch_->mu);
  if (!watch_->over && child_ended) {
    (void)::kill(-pid_, SIGKILL);
  }
  watch_->over = true;
}

asio::awaitable<void> PipedChild::watch_for_end(std::shared_ptr<ExitWatch> watch,
                                                Stream pid_fd,
                                                pid_t pid) {
  boost::system::error_code ec;
  co_await pid_fd->async_wait(asio::posix::stream_descriptor::wait_read,
                              asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    co_return;  // the run time is going away
  }
  std::lock_guard lock(watch->mu);
  if (!watch->over) {
    (void)::kill(-pid, SIGKILL);
    watch->over = true;
  }
}

std::expected<PipedChild, ExecError> spawn_piped(const asio::any_io_executor& executor,
                                                 const PipedSpec& spec,
                                                 BusyRetry busy) {
  if (spec.argv.empty()) {
    return std::unexpected(
        make_exec_error(ExecErrorCode::CommandInvalid, std::string(kEmptyArgvMessage)));
  }
  const std::string& program = spec.argv.front();
  auto spawn_error = [&](int e) {
    return std::unexpected(
        ExecError::from_spawn(std::error_code(e, std::generic_category()), program));
  };
  std::optional<std::string> path_value;
  if (auto it = spec.env.find("PATH"); it != spec.env.end()) {
    path_value = it->second;
  }
  auto resolved = resolve_in_path(program, path_value, spec.cwd);
  if (!resolved) {
    return spawn_error(resolved.error());
  }
  ignore_sigpipe_once();
  auto in = make_pipe();
  auto out = in ? make_pipe() : std::unexpected(in.error());
  auto err = out ? make_pipe() : std::unexpected(out.error());
  if (!err) {
    return spawn_error(err.error());
  }

  PipedSpawnAttributes spawn;
  posix_spawnattr_setflags(&spawn.attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&spawn.attr, 0);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&spawn.attr, &none);
  posix_spawnattr_setsigdefault(&spawn.attr, &all);
  posix_spawn_file_actions_adddup2(&spawn.actions, in->read.get(), 0);
  posix_spawn_file_actions_adddup2(&spawn.actions, out->write.get(), 1);
  posix_spawn_file_actions_adddup2(&spawn.actions, err->write.get(), 2);
  if (spec.cwd) {
    posix_spawn_file_actions_addchdir_np(&spawn.actions, spec.cwd->c_str());
  }
  std::vector<std::string> argv_texts = spec.argv;
  std::vector<char*> argv = c_strings(argv_texts);
  std::vector<std::string> env_texts;
  env_texts.reserve(spec.env.size());
  for (const auto& [name, value] : spec.env) {  // std::map: ascending name order
    env_texts.push_back(name + "=" + value);
  }
  std::vector<char*> envp = c_strings(env_texts);

  pid_t pid = -1;
  int rc = 0;
  for (int attempt = 0;; ++attempt) {
    rc = ::posix_spawn(&pid, resolved->c_str(), &spawn.actions, &spawn.attr, argv.data(),
                       envp.data());
    if (rc != ETXTBSY || attempt >= busy.retries) {
      break;
    }
    // The file is still open for writing somewhere (an install finishing): a short blocking
    // pause, as the caller's thread has nothing else to do until the child runs.
    std::this_thread::sleep_for(busy.pause);
  }
  if (rc != 0) {
    return spawn_error(rc);
  }
  in->read.reset();
  out->write.reset();
  err->write.reset();
  PipedChild::Stream stdin_writer = attach_fd(executor, in->write);
  PipedChild::Stream stdout_reader = attach_fd(executor, out->read);
  PipedChild::Stream stderr_reader = attach_fd(executor, err->read);
  if (!stdin_writer || !stdout_reader || !stderr_reader) {
    kill_and_reap_blocking(pid);
    return spawn_error(EBADF);
  }
  PipedChild child(pid, std::move(stdin_writer), std::move(stdout_reader),
                   std::move(stderr_reader));
  return child;
}

}  // namespace process_exec
