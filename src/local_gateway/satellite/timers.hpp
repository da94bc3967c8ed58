#pragma once
// The device loops' timers, named after the JavaScript timer functions: a one-shot timer, a
// repeating timer whose missed ticks are skipped (never replayed in a burst), and a guarded
// tick that is skipped while the previous tick of the same loop still runs. Timers wait on a
// TickClock, so tests drive time by hand.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace local_gateway::satellite::timers {

using TimePoint = std::chrono::steady_clock::time_point;
using Duration = std::chrono::nanoseconds;

// Where timer tasks read monotonic time and wait for deadlines.
class TickClock {
public:
  virtual ~TickClock() = default;
  // The current monotonic time. Any thread.
  [[nodiscard]] virtual TimePoint now() const = 0;
  // Waits until now() has reached `deadline` (at once when it has) and gives true; gives false
  // when the wait was cancelled through the awaiting task's cancellation slot. Completes on the
  // caller's executor; the clock must outlive the wait.
  [[nodiscard]] virtual boost::asio::awaitable<bool> sleep_until(TimePoint deadline) = 0;
};

// The process's steady clock, waiting on Asio timers. Stateless; shared by every loop.
[[nodiscard]] std::shared_ptr<TickClock> steady_tick_clock();

// One started timer task. cancel() may be called from any thread, any number of times: the task
// ends at its current or next wait and calls no callback after cancel() has returned, except
// one that was already running. Shared by the task itself and the Timers list that holds it.
class TimerTask : public std::enable_shared_from_this<TimerTask> {
public:
  explicit TimerTask(boost::asio::any_io_executor strand);
  ~TimerTask();
  TimerTask(const TimerTask&) = delete;
  TimerTask& operator=(const TimerTask&) = delete;

  void cancel();
  [[nodiscard]] bool cancelled() const { return cancelled_.load(); }

  // The strand the task runs on and the cancellation slot bound to it; for the timer functions.
  [[nodiscard]] const boost::asio::any_io_executor& strand() const { return strand_; }
  struct Signal;
  [[nodiscard]] const std::shared_ptr<Signal>& signal() const { return signal_; }

private:
  boost::asio::any_io_executor strand_;
  // Emitted on strand_ only; shared with the task's completion handler, which must not outlive
  // the slot it is bound to.
  std::shared_ptr<Signal> signal_;
  std::atomic<bool> cancelled_{false};
};

using TaskHandle = std::shared_ptr<TimerTask>;

// The task handles of a loop owner's timers, in the order they were armed. Internally locked.
// Dropping the list stops it.
class Timers {
public:
  Timers() = default;
  ~Timers();
  Timers(const Timers&) = delete;
  Timers& operator=(const Timers&) = delete;

  // Appends a handle.
  void push(TaskHandle handle);
  // Cancels every task in order and empties the list; a second call does nothing. Ticks that
  // guarded or detached tasks already started run to their end.
  void stop();
  [[nodiscard]] std::size_t size() const;

private:
  mutable std::mutex mutex_;         // guards handles_
  std::vector<TaskHandle> handles_;  // in arming order
};

// A tick's work and the callbacks the timers call; they run on the task's strand.
using Callback = std::function<void()>;
using TickMaker = std::function<boost::asio::awaitable<void>()>;
// Set exactly while one guarded tick of a loop runs. Shared by the loop's timers and ticks.
using BusyFlag = std::shared_ptr<std::atomic<bool>>;

// Calls `callback` once at `clock`'s now (taken at this call) plus `delay`, unless cancelled
// first. Runs on its own strand of `executor`.
[[nodiscard]] TaskHandle set_timeout(const boost::asio::any_io_executor& executor,
                                     std::shared_ptr<TickClock> clock,
                                     Duration delay,
                                     Callback callback);

// Calls `callback` at first = now + `period` (taken at this call), then on the grid first +
// k·period until cancelled. A late tick fires once at once; the next is the first grid instant
// after the time it fired. `period` must be positive (a programming error otherwise).
[[nodiscard]] TaskHandle set_interval(const boost::asio::any_io_executor& executor,
                                      std::shared_ptr<TickClock> clock,
                                      Duration period,
                                      Callback callback);

// Starts one detached tick running `make_tick()`'s work unless `busy` is already set: false and
// nothing else (no allocation, `make_tick` not called) when it is. The flag is cleared when the
// tick ends for any reason, a thrown exception included (which ends only the tick).
bool spawn_guarded(const boost::asio::any_io_executor& executor,
                   const BusyFlag& busy,
                   TickMaker make_tick);

// A new busy flag, clear.
[[nodiscard]] BusyFlag make_busy_flag();

}  // namespace local_gateway::satellite::timers
