#pragma once
// Reading ISO-8601 instants into epoch milliseconds as JavaScript's Date.parse reads the strict
// ISO date-time format, limited to texts that name one instant (date-only or with a zone).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace base::js {

// The refusal text: kTimestampPrefix, the input as a quoted string, kNotIsoInstant.
inline constexpr std::string_view kTimestampPrefix = "timestamp ";
inline constexpr std::string_view kNotIsoInstant = " is not an ISO-8601 instant";

// `text` in double quotes as timestamp refusals quote it: backslash escapes for \\, ", tab,
// CR, LF and NUL; \u{hex} for ill-formed bytes and for control, format, unassigned, private-use,
// separator (but the space) and combining characters. Pure.
[[nodiscard]] std::string quote_timestamp_text(std::string_view text);

// Largest magnitude of a JavaScript time value in milliseconds (100 000 000 days).
inline constexpr double kMaxTimeValue = 8.64e15;

// Date.parse for instants: YYYY, YYYY-MM, YYYY-MM-DD (UTC midnight) or one of those followed
// by THH:mm[:ss[.fff...]] and Z or +HH:mm/-HH:mm; years also as +YYYYYY/-YYYYYY. Gives the
// epoch milliseconds; none for a text without any ASCII digit or an instant beyond
// kMaxTimeValue; the refusal text for any other text (no zone, a day that does not exist, ...).
[[nodiscard]] std::expected<std::optional<double>, std::string> date_parse(std::string_view text);

// Whether `text` has the shape of toISOString's UTC form, digits not range-checked: ASCII
// "YYYY-MM-DDThh:mm:ss", then optionally "." and one to three digits, then "Z". Pure.
[[nodiscard]] bool iso_z_shaped(std::string_view text);

// Days from 1970-01-01 to year-month-day of the proleptic Gregorian calendar (negative before
// it; year 0 exists). `month` must be 1-12; `day` is taken arithmetically, so a day past the
// month's end runs on into the next month. Pure.
[[nodiscard]] std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day);

}  // namespace base::js
