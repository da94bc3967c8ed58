#pragma once
// JavaScript readings that the gate shares with the upstream Worker it follows: Number() and
// String() of values, full Unicode case mapping, the recognition of a provider's refusal by
// region, and the verdict lifetime setting. Pure functions, safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace region_gate::policy {

// Default and bounds of the allowed verdict's lifetime in milliseconds.
inline constexpr std::uint64_t kDefaultRegionTtlMs = 600'000;
inline constexpr std::uint64_t kMinRegionTtlMs = 60'000;
inline constexpr std::uint64_t kMaxRegionTtlMs = 900'000;

// JavaScript String(value) as the gate reads JSON values: null "null", booleans, texts as
// themselves, numbers as their JSON number text (integers as plain digits), arrays as their
// elements converted alike and joined with "," (a null element gives "null"), objects
// "[object Object]".
[[nodiscard]] std::string js_value_string(const nlohmann::json& value);

// Number(text) with white space being Unicode White_Space plus U+FEFF (so U+0085 is trimmed),
// one "+" allowed right after a 0x/0o/0b prefix, and prefixed numerals limited to 64 bits.
// NaN when the text is not a number.
[[nodiscard]] double js_number(std::string_view text);

// String.prototype.toLowerCase / toUpperCase: full Unicode case mapping without a locale.
// Ill-formed UTF-8 reads as U+FFFD.
[[nodiscard]] std::string js_lower(std::string_view text);
[[nodiscard]] std::string js_upper(std::string_view text);

// Whether a provider's error (its parsed error body or error object; the Worker passes
// {"message": text}) says the request was refused because of where it came from. Reads
// status, statusCode or response.status and the texts under code, type, error.code,
// error.type, message, body and error.message.
[[nodiscard]] bool is_provider_region_refusal(const nlohmann::json& error);

// The lifetime of an allowed verdict from the setting's value (none when unset): read with
// `js_number`; 600000 unless finite and above 0, else its floor held within 60000..900000.
[[nodiscard]] std::uint64_t brain_region_ttl_ms(std::optional<std::string_view> setting);

}  // namespace region_gate::policy
