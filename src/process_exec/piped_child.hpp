#pragma once
// Raw-pipe children: a program started with its three standard streams as pipes the caller reads
// and writes itself (nothing is captured), in a process group of its own, with exactly the
// environment the caller planned, and killed with its whole group when its handle goes away.
// For outside programs spoken to over their standard streams (agent protocols).

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "process_exec/exec_error.hpp"

namespace process_exec {

inline constexpr std::string_view kEmptyArgvMessage = "empty argv";

// What to start.
struct PipedSpec {
  std::vector<std::string> argv;             // program, then its arguments, passed unchanged
  std::optional<std::filesystem::path> cwd;  // absent: the caller's working folder
  // The child's whole environment; nothing of the caller's reaches it. A program named without a
  // slash is looked up along this map's PATH (the system's default search path when the map has
  // none), never the caller's.
  std::map<std::string, std::string> env;
};

// How often a start that finds the program file busy for writing (ETXTBSY, as just after an
// install) is tried again, and the blocking pause before each retry.
struct BusyRetry {
  int retries = 40;
  std::chrono::milliseconds pause{25};
};

// One started child. Owns the process and its group: until it was reaped, dropping the handle
// sends SIGKILL to the group and then to the process and reaps it (blocking briefly). The stream
// ends are taken out once by the caller. Move-only; confined to one thread at a time.
class PipedChild {
public:
  using Stream = std::unique_ptr<boost::asio::posix::stream_descriptor>;

  PipedChild(pid_t pid, Stream stdin_writer, Stream stdout_reader, Stream stderr_reader);
  PipedChild(PipedChild&& other) noexcept;
  PipedChild& operator=(PipedChild&&) = delete;
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;
  ~PipedChild();

  // The process id, which is also the group id; none once the child was reaped.
  [[nodiscard]] std::optional<std::uint32_t> pid() const;

  // The write end of the child's standard input; null once taken.
  [[nodiscard]] Stream take_stdin() { return std::move(stdin_); }
  // The read end of the child's standard output; null once taken.
  [[nodiscard]] Stream take_stdout() { return std::move(stdout_); }
  // The read end of the child's standard error; null once taken.
  [[nodiscard]] Stream take_stderr() { return std::move(stderr_); }

  // Sends `signal_number` to the child's group, then to the child itself, while it is not
  // reaped. Returns whether either was accepted.
  bool signal_group(int signal_number) const;
  // SIGKILL to the group and the process, then waits (without blocking the run time) until the
  // child exited and reaps it. Nothing once reaped.
  [[nodiscard]] boost::asio::awaitable<void> kill();
  // SIGTERM to the group and the process, then waits up to `grace` for the child and every
  // helper left in its group to end: once the grace is over, SIGKILL goes to whatever remains
  // (the group and, while it runs, the child). Returns when the child was reaped and its group
  // is empty or was sent SIGKILL. Nothing once reaped.
  [[nodiscard]] boost::asio::awaitable<void> terminate(std::chrono::milliseconds grace);
  // Whether the child has exited (reaping it if so); never blocks.
  [[nodiscard]] bool exited();
  // From now on, once the child ends on its own (not through `kill`, `terminate` or the drop of
  // this handle), SIGKILL goes to its group at once: helpers it started that still hold its
  // standard streams would otherwise keep them open, and whoever waits on them waiting, after
  // the child is gone. The end is watched through a pidfd on `executor` (the watch keeps the
  // executor busy until the child ends); where the system has no pidfds nothing is watched.
  // Nothing once reaped or when called again.
  void kill_group_on_own_exit(const boost::asio::any_io_executor& executor);
  // The waitpid status recorded when `exited` reaped the child; none before, or when the child
  // was reaped by kill or terminate.
  [[nodiscard]] std::optional<int> wait_status() const { return wait_status_; }
  // The exit code of a child that `exited` reaped after it ended normally; none while it runs,
  // after a signal ended it, or when it was reaped another way.
  [[nodiscard]] std::optional<int> exit_code() const;

private:
  struct ExitWatch;

  // Ends the watch before the handle signals or reaps the child. `child_ended`: the child was
  // seen to have ended, which counts as its own end when nothing else stopped it before.
  void end_watch(bool child_ended);
  // Waits until the pidfd `pid_fd` says the child ended, then kills its group unless the watch
  // was ended first.
  static boost::asio::awaitable<void> watch_for_end(std::shared_ptr<ExitWatch> watch,
                                                    Stream pid_fd,
                                                    pid_t pid);

  pid_t pid_;
  bool reaped_ = false;
  std::shared_ptr<ExitWatch> watch_;  // shared with the watching coroutine; null: not watched
  std::optional<int> wait_status_;
  Stream stdin_;
  Stream stdout_;
  Stream stderr_;
};

// Starts `spec` with three fresh pipes in a new process group whose leader it is, every signal
// at its default and none blocked. A busy program file is tried again per `busy` (the pauses
// block the calling thread). Errors: CommandInvalid "empty argv" (nothing started);
// ProgramNotFound or Io "failed to spawn ..." carrying the operating system's error as `source`.
// On failure no child is left behind.
[[nodiscard]] std::expected<PipedChild, ExecError> spawn_piped(
    const boost::asio::any_io_executor& executor, const PipedSpec& spec, BusyRetry busy = {});

// The file `program` names for a child whose search path is `path_value` (none: the system's
// default search path) and that starts in `cwd` (none: ours): `program` itself when it holds a
// slash, else the first executable regular file along the path (an empty or relative element is
// taken from the child's working folder, where the start looks it up). Gives ENOENT, or EACCES
// when only files without the right to run them were found.
[[nodiscard]] std::expected<std::string, int> resolve_in_path(
    std::string_view program,
    const std::optional<std::string>& path_value,
    const std::optional<std::filesystem::path>& cwd = std::nullopt);

}  // namespace process_exec
