#pragma once
// The shared fake of base::Clock: time stands still until a test moves it. Internally locked, so
// code under test may read it from any thread while the test advances it.

#include <chrono>
#include <mutex>

#include "base/clock.hpp"

namespace orrery_testing {

class FakeClock final : public base::Clock {
public:
  // Wall time starts at 2023-11-14T22:13:20Z (1 700 000 000 s after the epoch), monotonic time
  // at 1000 s; both are arbitrary but fixed so results are reproducible.
  FakeClock() = default;

  // base::Clock
  [[nodiscard]] std::chrono::system_clock::time_point wall_now() const override;
  [[nodiscard]] std::chrono::steady_clock::time_point monotonic_now() const override;

  // Moves both clocks forward by `d` (wall time backward too when `d` is negative).
  void advance(std::chrono::nanoseconds d);
  // Sets the wall clock alone, as when the system time is changed; monotonic time is untouched.
  void set_wall(std::chrono::system_clock::time_point t);

private:
  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::chrono::system_clock::time_point wall_{std::chrono::seconds(1'700'000'000)};
  std::chrono::steady_clock::time_point monotonic_{std::chrono::seconds(1000)};
};

}  // namespace orrery_testing
