// The process group of a session: the signal rule, the group observation, reaping the leader
// and the end of a session.

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "process_exec/session_state.hpp"

namespace process_exec {

namespace asio = boost::asio;

SessionState::SessionState(const asio::any_io_executor& executor_in,
                           std::shared_ptr<const ProcessTable> table,
                           pid_t child)
    : executor(executor_in),
      process_table(std::move(table)),
      leader(child),
      input_lock(executor_in),
      pid(static_cast<std::uint32_t>(child)),
      pgid(static_cast<std::int32_t>(child)) {}

SessionState::~SessionState() {
  if (released.load()) {
    return;
  }
  try_signal_inner(*this, SIGKILL);
  if (std::optional<pid_t> child = take_leader(*this)) {
    reap_pid_blocking(*child);
    leader_reaped = true;
  }
  released = true;
}

bool try_signal_inner(SessionState& state, int signal_number) {
  std::lock_guard identity(state.identity_mu);
  if (state.released.load() || state.leader_reaped.load()) {
    return false;
  }
  {
    std::lock_guard leader(state.leader_mu);
    if (!state.leader) {
      return false;
    }
  }
  // The leader is unreaped, so the group id still names this session's group.
  return ::killpg(state.pgid, signal_number) == 0;
}

GroupObservation observe_group_live(const SessionState& state) {
  return observe_group(*state.process_table, state.pgid);
}

bool ensure_signal_capability(SessionState& state) {
  if (state.released.load()) {
    return false;
  }
  bool slot_empty = false;
  {
    std::lock_guard leader(state.leader_mu);
    slot_empty = !state.leader.has_value();
  }
  if (state.leader_reaped.load() || slot_empty) {
    state.released = true;
    return false;
  }
  return true;
}

bool process_group_alive(SessionState& state) {
  if (!ensure_signal_capability(state)) {
    return false;
  }
  return counts_as_alive(observe_group_live(state));
}

std::optional<pid_t> take_leader(SessionState& state) {
  std::lock_guard identity(state.identity_mu);
  std::lock_guard leader(state.leader_mu);
  return std::exchange(state.leader, std::nullopt);
}

void reap_pid_blocking(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

asio::awaitable<void> reap_pid_async(pid_t pid) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r != 0 && !(r < 0 && errno == EINTR)) {
      co_return;  // reaped, or an error (nothing left to wait for)
    }
    timer.expires_after(std::chrono::milliseconds(5));
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

asio::awaitable<void> reap_leader_child(std::shared_ptr<SessionState> state) {
  if (state->leader_reaped.load()) {
    co_return;
  }
  std::optional<pid_t> child;
  {
    std::lock_guard identity(state->identity_mu);
    if (state->leader_reaped.load()) {
      co_return;
    }
    std::lock_guard leader(state->leader_mu);
    child = std::exchange(state->leader, std::nullopt);
  }
  if (!child) {
    co_return;
  }
  co_await reap_pid_async(*child);
  state->leader_reaped = true;
}

}  // namespace process_exec
