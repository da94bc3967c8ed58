#include "region_gate/platform/suspend_clock.hpp"

#include <time.h>

namespace region_gate::platform {

namespace {

std::int64_t clock_ms(clockid_t clock) {
  timespec now{};
  if (::clock_gettime(clock, &now) != 0) {
    return -1;
  }
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

}  // namespace

std::int64_t suspended_ms() {
  // Monotonic first: read the other way round, a tick between the two reads could make the
  // difference negative.
  const std::int64_t monotonic = clock_ms(CLOCK_MONOTONIC);
  const std::int64_t boot = clock_ms(CLOCK_BOOTTIME);
  if (monotonic < 0 || boot < monotonic) {
    return 0;
  }
  return boot - monotonic;
}

}  // namespace region_gate::platform
