#include "base/time.hpp"

#include <chrono>

#include "base/clock.hpp"

namespace base {

std::uint64_t now_ms(const Clock& clock) {
  const std::int64_t ms = now_ms_signed(clock);
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::int64_t now_ms_signed(const Clock& clock) {
  const auto since = clock.wall_now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

std::uint64_t now_ns(const Clock& clock) {
  const auto since = clock.wall_now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

}  // namespace base
