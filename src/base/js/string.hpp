#pragma once
// The gateway's plain JavaScript string helpers: number and value to text, text to number,
// trimming and cutting in UTF-16 units, and request headers as the upstream service sees them.

#include <concepts>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace base::js {

// Separator of repeated `cookie` header values.
inline constexpr std::string_view kCookieSeparator = "; ";
// Separator of repeated values of every other header that is not kept single.
inline constexpr std::string_view kHeaderValueSeparator = ", ";

// Writes a number with positional digits wherever JavaScript's own writer may use an exponent
// below 1e21: "NaN", "Infinity", "-Infinity"; integral values below 1e21 as their exact integer
// (also above 2^53, where `number_to_string` prints shortest digits and zeros); 1e21 and above
// as `number_to_string`; other values as shortest digits in positional form (1e-7 gives
// "0.0000001").
[[nodiscard]] std::string js_number_string(double x);

// JavaScript String(value) for a generic JSON document: null, booleans, texts as themselves,
// integers converted to the nearest float first, every number by `js_number_string`, arrays
// joined with "," (null elements empty), objects "[object Object]".
[[nodiscard]] std::string js_string(const nlohmann::json& value);

// JavaScript Number(text): trims, the empty text is 0, "Infinity"/"+Infinity"/"-Infinity",
// 0x/0o/0b numerals (unsigned, below 2^128, otherwise NaN), decimal numerals rounded to nearest;
// anything else NaN. Never fails.
[[nodiscard]] double js_string_to_number(std::string_view text);

// Variations of `js_string_to_number` for readers that follow a stricter or looser grammar
// than Number() itself; the defaults are Number()'s own rules.
struct NumberReading {
  bool plus_after_prefix = false;      // "0x+10" reads as 16 (one "+" right after the prefix)
  bool prefixed_fits_64_bits = false;  // 0x/0o/0b numerals of 2^64 or more are NaN
  bool trim_next_line = false;         // U+0085 is trimmed as white space too
};

// `js_string_to_number` with the given variations.
[[nodiscard]] double js_string_to_number(std::string_view text, const NumberReading& reading);

// String.prototype.trim: the part of `text` without the JavaScript white space and line
// terminators at either end. A view into `text`.
[[nodiscard]] std::string_view js_trim(std::string_view text);

// The first `count` UTF-16 code units of the text (JavaScript slice(0, count)) as UTF-8. A cut
// inside a surrogate pair leaves U+FFFD in place of the high half; ill-formed bytes read as
// U+FFFD.
[[nodiscard]] std::string js_slice_utf16(std::string_view text, std::size_t count);

// One header of a request as the HTTP server delivers it: the name as sent and the raw value.
struct HeaderField {
  std::string_view name;
  std::string_view value;
};

// The value of header `name` (passed in lower case) as the upstream service shows it to its
// handlers: names match without regard to case; bytes read as Latin-1 characters; repeated
// values: the first for the single-valued headers (host, content-type, ...), "; "-joined for
// cookie, ", "-joined for all others. Empty when the request has no such header.
[[nodiscard]] std::optional<std::string> node_header(std::span<const HeaderField> headers,
                                                     std::string_view name);

// The same for a server library's header container whose fields offer `name_string()` and
// `value()` (Boost.Beast's http::fields), in arrival order.
template <class Fields>
requires requires(const Fields& fields) {
  { fields.begin()->name_string() } -> std::convertible_to<std::string_view>;
  { fields.begin()->value() } -> std::convertible_to<std::string_view>;
}
[[nodiscard]] std::optional<std::string> node_header(const Fields& fields, std::string_view name) {
  std::vector<HeaderField> headers;
  for (const auto& field : fields) {
    headers.push_back(
        HeaderField{std::string_view(field.name_string()), std::string_view(field.value())});
  }
  return node_header(std::span<const HeaderField>(headers), name);
}

}  // namespace base::js
