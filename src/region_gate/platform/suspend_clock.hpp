#pragma once
// Linux: how long the machine has been suspended since it booted, read from the difference of
// CLOCK_BOOTTIME (which counts suspended time) and CLOCK_MONOTONIC (which does not). A jump of
// this reading between two ticks of the gate's loop means the machine slept, even when the wall
// clock was set back meanwhile.

#include <cstdint>

namespace region_gate::platform {

// Milliseconds spent suspended since boot (two readings taken together may differ by a
// millisecond either way); 0 when a clock cannot be read. Any thread.
[[nodiscard]] std::int64_t suspended_ms();

}  // namespace region_gate::platform
