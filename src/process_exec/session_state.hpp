#pragma once
// The shared state of one command session, held jointly by its handles and its background
// tasks, and the process-group operations on it. Internal to this library.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "process_exec/capture_buffer.hpp"
#include "process_exec/command_session.hpp"
#include "process_exec/notify.hpp"
#include "process_exec/process_table.hpp"
#include "process_exec/terminal.hpp"

namespace process_exec {

// The write side of the child's standard input.
using PipeInput = std::unique_ptr<boost::asio::posix::stream_descriptor>;
using CommandInput = std::variant<PipeInput, std::shared_ptr<Terminal>>;

enum class StreamId { Stdout, Stderr };

// Locks: identity before leader; stdout before stderr; each short and never held across an
// await. `input` is guarded by the asynchronous input_lock, which is held across awaits.
struct SessionState {
  SessionState(const boost::asio::any_io_executor& executor,
               std::shared_ptr<const ProcessTable> process_table,
               pid_t pid);
  // The end of the session: when the group was not released, kills it, takes the leader out
  // of its slot and waits for it (blocking), then marks the group released.
  ~SessionState();
  SessionState(const SessionState&) = delete;
  SessionState& operator=(const SessionState&) = delete;

  boost::asio::any_io_executor executor;
  std::shared_ptr<const ProcessTable> process_table;
  std::optional<std::size_t> capture_limit;
  CaptureOverflow capture_overflow = CaptureOverflow::Cancel;

  std::mutex identity_mu;       // serialises signalling the group against taking the leader out
  std::mutex leader_mu;         // guards leader
  std::optional<pid_t> leader;  // the unreaped leader; taken out exactly once

  mutable std::mutex stdout_mu;  // guards stdout_capture
  CaptureBuffer stdout_capture;
  mutable std::mutex stderr_mu;  // guards stderr_capture
  CaptureBuffer stderr_capture;

  AsyncLock input_lock;
  std::optional<CommandInput> input;   // guarded by input_lock
  std::shared_ptr<Terminal> terminal;  // set for terminal sessions; immutable after spawn

  mutable std::mutex outcome_mu;  // guards outcome
  std::optional<CommandStatus> outcome;

  Notify cancel_notify;   // for the wait loop; keeps one wake-up
  Notify state_changed;   // outcome set or changed, a stream ended
  Notify output_arrived;  // a chunk arrived, a stream ended, publication, finish

  const std::uint32_t pid;
  const std::int32_t pgid;

  std::atomic<bool> released{false};
  std::atomic<bool> leader_reaped{false};
  std::atomic<bool> stdin_open{false};
  std::atomic<bool> cancel_requested{false};
  std::atomic<bool> capture_overflowed{false};
  std::atomic<bool> stdout_cut{false};  // output of the stream was dropped at the limit
  std::atomic<bool> stderr_cut{false};
  std::atomic<bool> stdout_ended{false};
  std::atomic<bool> stderr_ended{false};
};

// Sends the signal to the group only while neither released nor reaped and the leader is in
// its slot; returns whether the operating system accepted it.
bool try_signal_inner(SessionState& state, int signal_number);
// The live members of the group, from the session's process table. Blocks.
[[nodiscard]] GroupObservation observe_group_live(const SessionState& state);
// Whether the capability is held; marks the group released when the leader is gone.
bool ensure_signal_capability(SessionState& state);
// Capability held and the group has a live member or cannot be observed.
[[nodiscard]] bool process_group_alive(SessionState& state);
// Takes the leader out of its slot (under identity and leader locks); empty when already taken.
[[nodiscard]] std::optional<pid_t> take_leader(SessionState& state);
// Waits for an exited leader without blocking the run time, reaping it; errors are ignored.
boost::asio::awaitable<void> reap_pid_async(pid_t pid);
// Reaps the leader asynchronously unless it was reaped already; sets leader_reaped.
boost::asio::awaitable<void> reap_leader_child(std::shared_ptr<SessionState> state);
// Blocking wait for `pid`, retried when interrupted; errors are ignored.
void reap_pid_blocking(pid_t pid);

// Snapshot of the state now.
[[nodiscard]] CommandSnapshot take_snapshot(const SessionState& state);
// The snapshot without its output (both texts empty); copies no output.
[[nodiscard]] CommandSnapshot take_state_snapshot(const SessionState& state);
// The outcome, or Running while there is none.
[[nodiscard]] CommandStatus current_status(const SessionState& state);
// Requests cancellation and wakes the wait loop (or keeps a wake-up for it).
void request_cancel(SessionState& state);
// Waits until the outcome is set (and both streams ended when `require_streams`) or `deadline`
// passes; gives the snapshot taken when the condition held, or none at the deadline.
boost::asio::awaitable<std::optional<CommandSnapshot>> wait_for_terminal_until(
    std::shared_ptr<SessionState> state,
    bool require_streams,
    std::chrono::steady_clock::time_point deadline);
// Writes all of `bytes` to standard input under the input lock. Errors: StdinClosed, Io.
boost::asio::awaitable<std::expected<void, ExecError>> write_command_stdin(
    std::shared_ptr<SessionState> state, std::string bytes);
// Closes standard input under the input lock (end-of-file key twice on a terminal).
// Errors: PtyUnsupported, Io.
boost::asio::awaitable<std::expected<void, ExecError>> close_command_stdin(
    std::shared_ptr<SessionState> state);
// The background task that watches the leader, stops the group on cancel, publishes the
// outcome and, once all is done, reaps the leader and releases the empty group.
boost::asio::awaitable<void> wait_loop(std::shared_ptr<SessionState> state);

}  // namespace process_exec
