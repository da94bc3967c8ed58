// Cancelling a command session: signal the whole group, wait a bounded time for the command to
// end, and reap the leader once nothing of the group is left.

#include <signal.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "process_exec/command_session.hpp"
#include "process_exec/session_state.hpp"

namespace process_exec {

namespace asio = boost::asio;

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(25);
constexpr int kTermPolls = 20;
constexpr int kKillPolls = 40;
constexpr auto kOutcomeWait = std::chrono::seconds(5);

asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// Reaps the leader and gives up the right to signal, once the group has no live member.
asio::awaitable<void> reap_and_revoke(std::shared_ptr<SessionState> state) {
  co_await reap_leader_child(state);
  state->released = true;
}

asio::awaitable<void> reclaim_process_group(std::shared_ptr<SessionState> state) {
  if (!ensure_signal_capability(*state)) {
    co_return;
  }
  if (!counts_as_alive(observe_group_live(*state))) {
    co_await reap_and_revoke(state);
    co_return;
  }
  if (!try_signal_inner(*state, SIGTERM) &&
      (state->leader_reaped.load() || state->released.load())) {
    co_return;
  }
  for (int i = 0; i < kTermPolls; ++i) {
    if (!ensure_signal_capability(*state)) {
      co_return;
    }
    if (!counts_as_alive(observe_group_live(*state))) {
      co_await reap_and_revoke(state);
      co_return;
    }
    co_await sleep_for(kPollInterval);
  }
  if (ensure_signal_capability(*state) && counts_as_alive(observe_group_live(*state))) {
    try_signal_inner(*state, SIGKILL);
    for (int i = 0; i < kKillPolls; ++i) {
      if (!ensure_signal_capability(*state)) {
        co_return;
      }
      if (!counts_as_alive(observe_group_live(*state))) {
        break;
      }
      co_await sleep_for(kPollInterval);
    }
  }
  if (!counts_as_alive(observe_group_live(*state))) {
    co_await reap_and_revoke(state);
  }
  // Otherwise (members left, or the table unreadable) the group stays as it is.
}

asio::awaitable<CommandSnapshot> cancel_impl(std::shared_ptr<SessionState> state) {
  const bool was_running = current_status(*state).is_running();
  // A group this session no longer holds is not its own to look at: its id may belong to
  // another group by now.
  const bool group_live =
      ensure_signal_capability(*state) && counts_as_alive(observe_group_live(*state));
  request_cancel(*state);
  co_await reclaim_process_group(state);
  if (was_running || group_live) {
    (void)co_await wait_for_terminal_until(state, false,
                                           std::chrono::steady_clock::now() + kOutcomeWait);
    if (!process_group_alive(*state)) {
      bool changed = false;
      {
        std::lock_guard lock(state->outcome_mu);
        if (state->outcome && state->outcome->kind == CommandStatusKind::Exited) {
          state->outcome = CommandStatus::canceled();
          changed = true;
        }
      }
      if (changed) {
        state->state_changed.notify_waiters();
      }
    }
  }
  co_return take_snapshot(*state);
}

}  // namespace

asio::awaitable<CommandSnapshot> CommandSession::cancel() const {
  return cancel_impl(state_);
}

}  // namespace process_exec
