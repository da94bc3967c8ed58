#pragma once
// The shared fake of the timers' TickClock: monotonic time stands still until the test moves it,
// and waits complete (posted to their own executors) once their deadline is reached.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "local_gateway/satellite/timers.hpp"

namespace orrery_testing {

// Internally locked: waits may start on any thread while the test advances time.
class FakeTickClock final : public local_gateway::satellite::timers::TickClock {
public:
  using TimePoint = local_gateway::satellite::timers::TimePoint;

  // TickClock
  [[nodiscard]] TimePoint now() const override;
  [[nodiscard]] boost::asio::awaitable<bool> sleep_until(TimePoint deadline) override;

  // Moves time forward by `d` and completes every wait whose deadline is now reached, earliest
  // first. The completions run when the test next runs the waiters' executors.
  void advance(std::chrono::nanoseconds d);
  // Number of waits not yet completed.
  [[nodiscard]] std::size_t pending() const;
  // Time since the clock was created.
  [[nodiscard]] std::chrono::nanoseconds elapsed() const;

private:
  // Completes one wait with true (deadline reached) or false (cancelled).
  using Completion = std::function<void(bool)>;
  void start_wait(TimePoint deadline, std::uint64_t id, Completion completion);
  void cancel_wait(std::uint64_t id);

  mutable std::mutex mutex_;  // guards everything below
  TimePoint start_{std::chrono::seconds(1000)};
  TimePoint now_{start_};
  std::uint64_t next_id_ = 0;
  std::multimap<TimePoint, std::pair<std::uint64_t, Completion>> waits_;
};

}  // namespace orrery_testing
