#pragma once
// Wall-clock readings in the units records and protocols carry (milliseconds and nanoseconds
// since the Unix epoch), read through the clock port.

#include <cstdint>

namespace base {

class Clock;

// Milliseconds since the Unix epoch by `clock`'s wall time; 0 for a time before the epoch.
[[nodiscard]] std::uint64_t now_ms(const Clock& clock);

// Milliseconds since the Unix epoch by `clock`'s wall time, signed (negative before the epoch).
[[nodiscard]] std::int64_t now_ms_signed(const Clock& clock);

// Nanoseconds since the Unix epoch by `clock`'s wall time; 0 for a time before the epoch.
[[nodiscard]] std::uint64_t now_ns(const Clock& clock);

}  // namespace base
