// The wait loop of a command session: watches the leader without reaping it, stops the group
// on a cancel request (SIGTERM, then SIGKILL), publishes the outcome and, once the command and
// its output are done, reaps the leader and releases the group when nothing of it is left.

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "process_exec/session_state.hpp"

namespace process_exec {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kTick = std::chrono::milliseconds(15);
constexpr auto kKillAfter = std::chrono::milliseconds(400);
constexpr auto kSettleInterval = std::chrono::milliseconds(25);
constexpr int kSettleTries = 40;

// The exit of the leader as a code (128 + signal for a signal), when it has exited; the child
// stays waitable.
std::optional<std::int32_t> peek_exit(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
      info.si_pid != pid) {
    return std::nullopt;  // still running, or a query error: ask again on the next tick
  }
  switch (info.si_code) {
    case CLD_EXITED:
      return info.si_status;
    case CLD_KILLED:
    case CLD_DUMPED:
      return 128 + info.si_status;
    default:
      return std::nullopt;
  }
}

struct LoopState {
  std::optional<std::int32_t> exit_code;  // seen status: exited with this code...
  bool status_seen = false;
  bool canceled = false;  // ...or canceled
  bool cancel_seen = false;
  bool kill_sent = false;
  bool published = false;
  std::optional<Clock::time_point> deadline;
};

// One pass: react to a cancel request, publish or upgrade the outcome.
void pass(SessionState& state, LoopState& loop) {
  if (!loop.cancel_seen && state.cancel_requested.load()) {
    loop.cancel_seen = true;
    if (loop.status_seen) {
      loop.canceled = true;
    }
    if (!loop.deadline) {
      loop.deadline = Clock::now() + kKillAfter;
    }
    try_signal_inner(state, SIGTERM);
  }
  if (!loop.status_seen) {
    return;
  }
  if (!loop.published) {
    {
      std::lock_guard lock(state.outcome_mu);
      state.outcome = loop.cancel_seen || loop.canceled
                          ? CommandStatus::canceled()
                          : CommandStatus::exited(loop.exit_code.value_or(1));
    }
    loop.published = true;
    state.output_arrived.notify_waiters();
    state.state_changed.notify_waiters();
  } else if (loop.cancel_seen) {
    bool changed = false;
    {
      std::lock_guard lock(state.outcome_mu);
      if (state.outcome && state.outcome->kind != CommandStatusKind::Canceled) {
        state.outcome = CommandStatus::canceled();
        changed = true;
      }
    }
    if (changed) {
      state.state_changed.notify_waiters();
    }
  }
}

void tick(SessionState& state, LoopState& loop) {
  if (loop.status_seen) {
    return;
  }
  bool taken = false;
  {
    std::lock_guard leader(state.leader_mu);
    taken = !state.leader.has_value();
  }
  if (state.leader_reaped.load() || taken) {
    // Reaped (or being reaped) elsewhere: its status is gone with it, and its pid may already
    // name another process, so it is not asked about any more.
    loop.status_seen = true;
    loop.canceled = loop.cancel_seen;
    loop.exit_code = 1;
    return;
  }
  if (auto code = peek_exit(static_cast<pid_t>(state.pid))) {
    loop.status_seen = true;
    loop.exit_code = *code;
    loop.canceled = loop.cancel_seen;
  }
}

// After a canceled command's output is done, makes sure nothing of its group survives.
asio::awaitable<void> settle_canceled_group(SessionState& state, const LoopState& loop) {
  if (!loop.cancel_seen || state.leader_reaped.load()) {
    co_return;
  }
  if (!counts_as_alive(observe_group_live(state)) || state.released.load()) {
    co_return;
  }
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (int i = 0; i < kSettleTries; ++i) {
    try_signal_inner(state, SIGKILL);
    timer.expires_after(kSettleInterval);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (!counts_as_alive(observe_group_live(state))) {
      break;
    }
  }
}

// Reaps the exited leader and releases the group when nothing of it is left alive.
void finish(SessionState& state) {
  state.stdin_open = false;
  state.output_arrived.notify_waiters();
  if (counts_as_alive(observe_group_live(state))) {
    return;  // cancel or the end of the session settles what is left
  }
  if (!state.leader_reaped.load()) {
    if (std::optional<pid_t> child = take_leader(state)) {
      // Its exit was seen, so this wait returns at once.
      reap_pid_blocking(*child);
      state.leader_reaped = true;
    }
  }
  state.released = true;
}

}  // namespace

asio::awaitable<void> wait_loop(std::shared_ptr<SessionState> state) {
  auto executor = co_await asio::this_coro::executor;
  LoopState loop;
  Clock::time_point next_tick = Clock::now();
  for (;;) {
    pass(*state, loop);
    if (loop.status_seen && state->stdout_ended.load() && state->stderr_ended.load()) {
      break;  // the command and its output are done
    }
    Clock::time_point wake = next_tick;
    if (loop.cancel_seen && loop.deadline && !loop.kill_sent) {
      wake = std::min(wake, *loop.deadline);
    }
    auto waiter = std::make_shared<Waiter>(executor);
    state->cancel_notify.add(waiter);
    state->state_changed.add(waiter);
    if (co_await waiter->wait_until(wake)) {
      continue;  // cancel notification or a stream's end: the next pass looks at both
    }
    Clock::time_point now = Clock::now();
    if (now >= next_tick) {
      tick(*state, loop);
      next_tick = Clock::now() + kTick;
    } else if (loop.deadline && !loop.kill_sent && now >= *loop.deadline) {
      loop.kill_sent = true;
      try_signal_inner(*state, SIGKILL);
    }
  }
  co_await settle_canceled_group(*state, loop);
  finish(*state);
}

}  // namespace process_exec
