#include "testing/fake_clock.hpp"

namespace orrery_testing {

std::chrono::system_clock::time_point FakeClock::wall_now() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

std::chrono::steady_clock::time_point FakeClock::monotonic_now() const {
  std::lock_guard lock(mutex_);
  return monotonic_;
}

void FakeClock::advance(std::chrono::nanoseconds d) {
  std::lock_guard lock(mutex_);
  wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
  monotonic_ += d;
}

void FakeClock::set_wall(std::chrono::system_clock::time_point t) {
  std::lock_guard lock(mutex_);
  wall_ = t;
}

}  // namespace orrery_testing
