#pragma once
// Command sessions: the one way the system runs an outside command. A session starts a program
// from an argument vector in a process group of its own, over pipes or a pseudo-terminal,
// captures its output under a byte cap, hands out increments, and cancels and reaps the whole
// group so that nothing outlives its owner.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "process_exec/command_increment.hpp"
#include "process_exec/command_status.hpp"
#include "process_exec/exec_error.hpp"
#include "process_exec/process_table.hpp"
#include "process_exec/terminal.hpp"

namespace process_exec {

// What output past the capture limit does to a command.
enum class CaptureOverflow {
  Cancel,  // the command is canceled
  Drop,    // the output is read and dropped while the command runs on
};

// The request to start one command.
struct CommandSpec {
  std::vector<std::string> argv;  // program, then arguments; the program is looked up in PATH
  std::optional<std::filesystem::path> cwd;  // absent: the caller's working folder
  // Present: the child's whole environment (nothing inherited). Absent: inherit the caller's.
  std::optional<std::map<std::string, std::string>> env;
  std::vector<std::string> env_remove;       // names removed after `env` was applied
  std::optional<std::size_t> capture_limit;  // bytes kept per stream; absent: unlimited
  CaptureOverflow capture_overflow = CaptureOverflow::Cancel;
  std::optional<std::string> stdin_data;     // written to standard input right after the start
  bool keep_stdin_open = false;          // false: standard input closes once stdin_data is written
  std::optional<TerminalSize> terminal;  // present: run on a new pseudo-terminal of this size
};

// A copy of a session's state at one moment.
struct CommandSnapshot {
  std::string stdout_data;  // all standard output kept so far
  std::string stderr_data;  // all standard error kept so far (empty for terminal sessions)
  CommandStatus status;
  std::uint32_t pid = 0;
  std::int32_t pgid = 0;
  bool stdin_open = false;
  bool stdout_truncated = false;  // output of the stream was dropped at the capture limit
  bool stderr_truncated = false;
};

// The state a session's handles and background tasks share (internal).
struct SessionState;

// A cheap shared handle to one started command; copies refer to the same command. The command's
// background tasks (input feeder, output copy, wait loop) run on the executor given to spawn and
// keep the session alive until the command and its output are done. Dropping the last holder
// kills and reaps whatever of the group the wait loop left behind (blocking that thread for the
// leader's wait). Internally locked: any thread may call any operation at any time.
class CommandSession {
public:
  // Starts the command (see CommandSpec) in a new process group (or, with a terminal, a new
  // session whose controlling terminal is that terminal) and its background tasks on
  // `executor`. Errors: CommandInvalid (empty argv or blank program), ProgramNotFound,
  // TerminalInvalid, Io (pseudo-terminal or start failures, and an argument, working folder or
  // environment entry holding a NUL character, which the operating system would cut short).
  // On failure nothing is running.
  // `process_table` is the source the session reads to tell whether its group is still alive.
  // On first use, sets SIGPIPE to be ignored in this process (when it had the default action), so
  // that writing to a command that closed its input fails instead of ending the program; children
  // start with every signal at its default.
  [[nodiscard]] static std::expected<CommandSession, ExecError> spawn(
      const boost::asio::any_io_executor& executor,
      CommandSpec spec,
      std::shared_ptr<const ProcessTable> process_table = system_process_table());

  // The leader's process id, which is also the group id.
  [[nodiscard]] std::uint32_t pid() const;
  [[nodiscard]] std::int32_t pgid() const;

  // A copy of the output, status and standard-input state now. Copies all output kept: callers
  // that follow the output take increments instead.
  [[nodiscard]] CommandSnapshot snapshot() const;
  // The snapshot without its output (both texts empty), for callers that take the output
  // through increments; copies no output.
  [[nodiscard]] CommandSnapshot state_snapshot() const;
  // Whether output of either stream was dropped at the capture limit (which cancels the run
  // unless its CommandSpec chose CaptureOverflow::Drop).
  [[nodiscard]] bool capture_overflowed() const;
  // Whether the outcome is set, both streams ended and the group is released or has no live
  // member (an unreadable process table counts as not finished). Reads the process table;
  // blocks.
  [[nodiscard]] bool fully_finished() const;

  // Completes once the outcome is set and both streams ended. No time limit of its own.
  [[nodiscard]] boost::asio::awaitable<CommandSnapshot> wait() const;
  // Completes once the outcome is set and, when `require_streams`, both streams ended.
  [[nodiscard]] boost::asio::awaitable<CommandSnapshot> wait_for_terminal(
      bool require_streams) const;
  // Asks the wait loop to stop the command (SIGTERM to the group, SIGKILL 400 ms later); the
  // outcome becomes Canceled. Returns at once.
  void request_cancel() const;

  // Writes all of `bytes` to standard input (writers are serialised). Errors: StdinClosed,
  // Io "write command stdin: ...".
  [[nodiscard]] boost::asio::awaitable<std::expected<void, ExecError>> write_stdin(
      std::string bytes) const;
  // Closes standard input; on a terminal sends the end-of-file key twice. Closing a closed
  // input succeeds. Errors: PtyUnsupported (raw mode; input stays open), Io.
  [[nodiscard]] boost::asio::awaitable<std::expected<void, ExecError>> close_stdin() const;
  // Resizes the terminal. Errors: ResizeUnsupported (pipe session), TerminalInvalid, Io.
  [[nodiscard]] std::expected<void, ExecError> resize(std::uint16_t cols, std::uint16_t rows) const;

  // Sends `signal_number` to the whole group, only while the session still holds its unreaped
  // leader; returns whether the operating system accepted it.
  bool signal_owned_group(int signal_number) const;
  // True when the signal capability is held and the group has a live member or the process
  // table cannot be read. Reads the process table; blocks.
  [[nodiscard]] bool process_group_alive() const;
  // Whether the right to signal the group was given up for good.
  [[nodiscard]] bool process_group_released() const;
  // Whether the signal capability is held; gives it up when the leader is already reaped.
  bool ensure_signal_capability() const;
  // Gives up the right to signal the group.
  void revoke_signal_capability() const;

  // Output past the cursors, at most `*_limit` bytes of text per stream (kNoLimit: all), as
  // UTF-8 with U+FFFD for invalid bytes.
  [[nodiscard]] CommandIncrement increment(std::size_t stdout_cursor,
                                           std::size_t stderr_cursor,
                                           std::size_t stdout_limit,
                                           std::size_t stderr_limit) const;
  // As increment, but base64 of the raw bytes (limits then count raw bytes) when
  // `force_base64` or when either stream's pending bytes are not valid UTF-8.
  [[nodiscard]] CommandIncrement increment_encoded(std::size_t stdout_cursor,
                                                   std::size_t stderr_cursor,
                                                   std::size_t stdout_limit,
                                                   std::size_t stderr_limit,
                                                   bool force_base64) const;
  // Completes with an increment as soon as either stream has new output, the command has
  // finished with both streams ended, or `timeout` has passed (zero: at once).
  [[nodiscard]] boost::asio::awaitable<CommandIncrement> wait_increment(
      std::chrono::milliseconds timeout,
      std::size_t stdout_cursor,
      std::size_t stderr_cursor,
      std::size_t stdout_limit,
      std::size_t stderr_limit) const;
  // wait_increment, then increment_encoded for the same cursors, limits and flag.
  [[nodiscard]] boost::asio::awaitable<CommandIncrement> wait_increment_encoded(
      std::chrono::milliseconds timeout,
      std::size_t stdout_cursor,
      std::size_t stderr_cursor,
      std::size_t stdout_limit,
      std::size_t stderr_limit,
      bool force_base64) const;

  // Stops the command: SIGTERM to the group, SIGKILL after about 500 ms, reaps the leader once
  // nothing of the group is left, waits at most 5 s for the outcome, and reports an exited
  // command whose group is gone as Canceled. Returns the final snapshot; never fails.
  [[nodiscard]] boost::asio::awaitable<CommandSnapshot> cancel() const;

private:
  explicit CommandSession(std::shared_ptr<SessionState> state);
  std::shared_ptr<SessionState> state_;
};

}  // namespace process_exec
