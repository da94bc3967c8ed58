#include "local_gateway/satellite/timers.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

// g++ 12 reports Asio's coroutine frame allocator as mismatched in large coroutines (a false
// positive: the frame's own operator new and delete are paired).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace local_gateway::satellite::timers {

struct TimerTask::Signal {
  boost::asio::cancellation_signal signal;
};

namespace {

namespace asio = boost::asio;

class SteadyTickClock final : public TickClock {
public:
  // TickClock
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  asio::awaitable<bool> sleep_until(TimePoint deadline) override {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    auto [error] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return !error;
  }
};

asio::awaitable<void> run_timeout(TaskHandle task,
                                  std::shared_ptr<TickClock> clock,
                                  TimePoint deadline,
                                  Callback callback) {
  // g++ 12 miscompiles co_await inside a short-circuit condition: await in its own statement.
  if (task->cancelled()) {
    co_return;
  }
  const bool reached = co_await clock->sleep_until(deadline);
  if (!reached || task->cancelled()) {
    co_return;
  }
  callback();
}

asio::awaitable<void> run_interval(TaskHandle task,
                                   std::shared_ptr<TickClock> clock,
                                   TimePoint first,
                                   Duration period,
                                   Callback callback) {
  TimePoint next = first;
  for (;;) {
    if (task->cancelled()) {
      co_return;
    }
    const bool reached = co_await clock->sleep_until(next);
    if (!reached || task->cancelled()) {
      co_return;
    }
    // The next instant is fixed when the tick fires, before its callback runs: a late tick (or
    // one whose inline step overran) skips the grid instants already past.
    const TimePoint now = clock->now();
    next += period;
    if (next <= now) {
      next = now + (period - (now - first) % period);
    }
    callback();
  }
}

asio::awaitable<void> run_guarded(BusyFlag busy, TickMaker make_tick) {
  // Clears the flag however the tick ends: completed, cancelled or thrown.
  struct Clear {
    BusyFlag flag;
    ~Clear() { flag->store(false, std::memory_order_seq_cst); }
  } clear{std::move(busy)};
  try {
    co_await make_tick();
  } catch (...) {
    // A failing tick ends only itself; it reports its own failures.
  }
}

TaskHandle start(const asio::any_io_executor& executor, auto make_coroutine) {
  auto task = std::make_shared<TimerTask>(asio::make_strand(executor));
  const auto& signal = task->signal();
  asio::co_spawn(
      task->strand(), make_coroutine(task),
      asio::bind_cancellation_slot(signal->signal.slot(), [signal](const std::exception_ptr&) {}));
  return task;
}

}  // namespace

std::shared_ptr<TickClock> steady_tick_clock() {
  static const auto clock = std::make_shared<SteadyTickClock>();
  return clock;
}

TimerTask::TimerTask(asio::any_io_executor strand)
    : strand_(std::move(strand)), signal_(std::make_shared<Signal>()) {}

TimerTask::~TimerTask() = default;

void TimerTask::cancel() {
  if (cancelled_.exchange(true)) {
    return;
  }
  // The signal may only be emitted on the task's strand; the task keeps itself alive until then.
  // A task that has not reached its first wait yet sees the flag when it does.
  asio::post(strand_, [self = shared_from_this()]() {
    self->signal_->signal.emit(asio::cancellation_type::terminal);
  });
}

Timers::~Timers() {
  stop();
}

void Timers::push(TaskHandle handle) {
  std::lock_guard lock(mutex_);
  handles_.push_back(std::move(handle));
}

void Timers::stop() {
  std::vector<TaskHandle> handles;
  {
    std::lock_guard lock(mutex_);
    handles.swap(handles_);
  }
  for (auto& handle : handles) {
    handle->cancel();
  }
}

std::size_t Timers::size() const {
  std::lock_guard lock(mutex_);
  return handles_.size();
}

TaskHandle set_timeout(const asio::any_io_executor& executor,
                       std::shared_ptr<TickClock> clock,
                       Duration delay,
                       Callback callback) {
  const TimePoint deadline = clock->now() + delay;
  return start(executor, [&](TaskHandle task) {
    return run_timeout(std::move(task), std::move(clock), deadline, std::move(callback));
  });
}

TaskHandle set_interval(const asio::any_io_executor& executor,
                        std::shared_ptr<TickClock> clock,
                        Duration period,
                        Callback callback) {
  if (period <= Duration::zero()) {
    // The interval clock has no grid without a positive period; every caller passes a constant.
    std::fputs("set_interval: the period must be positive\n", stderr);
    std::abort();
  }
  const TimePoint first = clock->now() + period;
  return start(executor, [&](TaskHandle task) {
    return run_interval(std::move(task), std::move(clock), first, period, std::move(callback));
  });
}

bool spawn_guarded(const asio::any_io_executor& executor,
                   const BusyFlag& busy,
                   TickMaker make_tick) {
  bool expected = false;
  if (!busy->compare_exchange_strong(expected, true, std::memory_order_seq_cst)) {
    return false;
  }
  asio::co_spawn(executor, run_guarded(busy, std::move(make_tick)), asio::detached);
  return true;
}

BusyFlag make_busy_flag() {
  return std::make_shared<std::atomic<bool>>(false);
}

}  // namespace local_gateway::satellite::timers
