#pragma once
// The stricter reading of Worker timestamps: ISO-8601 instants as Date.parse reads them, refusing
// fractions the upstream service's later Worker time checks refuse. Pure.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace local_gateway::later_worker_timestamp {

// Refusal texts: "timestamp ", the quoted text, kHas and the reason.
inline constexpr std::string_view kHas = " has ";
inline constexpr std::string_view kTooManyFractionDigits = "more than nine fraction digits";
inline constexpr std::string_view kHour24Fraction = "hour 24 with more than three fraction digits";

// The epoch milliseconds of `text` (missing counts as empty; NaN where Date.parse gives NaN), or
// Date.parse's refusal unchanged, or a refusal of ten or more fraction digits, or of four to nine
// fraction digits with hour 24.
[[nodiscard]] std::expected<double, std::string> worker_timestamp_ms(
    const std::optional<std::string_view>& text);

}  // namespace local_gateway::later_worker_timestamp
