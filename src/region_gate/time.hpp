#pragma once
// The one millisecond-time text form, that of JavaScript's Date.prototype.toISOString, and the
// strict reader of ISO-8601 instants the gate and its callers use for stored stamps. Pure
// functions: no state, no locks, safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/js/date.hpp"

namespace region_gate::time {

// Days from 1970-01-01 to a civil date; shared with the JavaScript date reader.

// The text of `ms` (milliseconds since 1970-01-01T00:00:00Z, proleptic Gregorian, no leap
// seconds) as toISOString writes it: "YYYY-MM-DDThh:mm:ss.sssZ", years outside 0-9999 as
// "+YYYYYY"/"-YYYYYY" (more digits when needed). Defined for every 64-bit value; within
// JavaScript's range of +-8.64e15 ms the text is identical to toISOString's.
[[nodiscard]] std::string iso_from_ms(std::int64_t ms);

// The instant named by `text` in the strict shape "YYYY-MM-DD" "T" "hh:mm[:ss]" [".digits"]
// and "Z" or "+hh:mm"/"-hh:mm"; hour 24 only as 24:00[:00], a day past the month's end runs
// on into the next month, the fraction is cut to milliseconds. Nothing for any other text.
[[nodiscard]] std::optional<std::int64_t> parse_iso_ms(std::string_view text);

// The value of a non-empty run of ASCII digits (leading zeros allowed) that fits a signed
// 64-bit integer; nothing for anything else (signs, spaces, separators, overflow).
[[nodiscard]] std::optional<std::int64_t> digits(std::string_view text);

}  // namespace region_gate::time
