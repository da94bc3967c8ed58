#pragma once
// The clock port: wall time and monotonic time read through one interface, so that code which
// measures deadlines or stamps records can be driven by a fake in tests. SystemClock reads the
// process's clocks.

#include <chrono>

namespace base {

// Where time comes from. Implementations are thread-safe; no operation blocks.
class Clock {
public:
  virtual ~Clock() = default;
  // The current wall-clock time (may jump when the system time is set).
  [[nodiscard]] virtual std::chrono::system_clock::time_point wall_now() const = 0;
  // The current monotonic time, for deadlines and elapsed times; never goes back.
  [[nodiscard]] virtual std::chrono::steady_clock::time_point monotonic_now() const = 0;
};

// The process's own clocks (std::chrono::system_clock and steady_clock). Stateless.
class SystemClock final : public Clock {
public:
  // Clock
  [[nodiscard]] std::chrono::system_clock::time_point wall_now() const override;
  [[nodiscard]] std::chrono::steady_clock::time_point monotonic_now() const override;
};

// The one process-wide SystemClock; for program entry and owners that pass it down, never read
// from logic that could take a Clock instead. Lives for the whole process.
[[nodiscard]] const Clock& system_clock();

}  // namespace base
