#pragma once
// Small text helpers used across the crates: ASCII classes and case maps (locale-independent),
// ASCII white-space trimming, UTF-8 cuts and line splitting, and the visitor helper for
// std::visit.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// ASCII letter classes; false for every byte outside ASCII. Pure.
[[nodiscard]] constexpr bool is_ascii_upper(char c) {
  return c >= 'A' && c <= 'Z';
}
[[nodiscard]] constexpr bool is_ascii_lower(char c) {
  return c >= 'a' && c <= 'z';
}
[[nodiscard]] constexpr bool is_ascii_alpha(char c) {
  return is_ascii_upper(c) || is_ascii_lower(c);
}
[[nodiscard]] constexpr bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
[[nodiscard]] constexpr bool is_ascii_alnum(char c) {
  return is_ascii_alpha(c) || is_ascii_digit(c);
}
// The white space of C's isspace in the "C" locale: space, \t, \n, \v, \f, \r.
[[nodiscard]] constexpr bool is_ascii_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// `c` with A-Z mapped to a-z (to_lower) or a-z to A-Z (to_upper); other bytes unchanged.
[[nodiscard]] constexpr char ascii_lower(char c) {
  return is_ascii_upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}
[[nodiscard]] constexpr char ascii_upper(char c) {
  return is_ascii_lower(c) ? static_cast<char>(c - 'a' + 'A') : c;
}

// `text` with every ASCII letter mapped; other bytes (UTF-8 included) unchanged.
[[nodiscard]] std::string ascii_lower(std::string_view text);
[[nodiscard]] std::string ascii_upper(std::string_view text);

// `text` without ASCII white space (is_ascii_space) at either end; a view into `text`.
[[nodiscard]] std::string_view trim_ascii(std::string_view text);

// Decodes the well-formed UTF-8 character at `text[pos]`: returns its length in bytes (1..4)
// and stores it in `out`, or returns 0 when the bytes there are ill-formed or `pos` is at the end.
[[nodiscard]] std::size_t decode_valid_utf8(std::string_view text, std::size_t pos, char32_t& out);

// Largest prefix length <= `max` that does not split a UTF-8 character of `text`.
[[nodiscard]] std::size_t utf8_floor(std::string_view text, std::size_t max);

// The first `limit` characters of the UTF-8 `text` (each lead or stray byte starts one); a view
// into `text`.
[[nodiscard]] std::string_view first_code_points(std::string_view text, std::size_t limit);

// `text` cut after every "\n"; each piece keeps its terminator and the last may lack one. Views
// into `text`.
[[nodiscard]] std::vector<std::string_view> split_lines_keep(std::string_view text);

// `text` between double quotes as a debug display shows it: `"` and `\` escaped, NUL, line feed,
// carriage return and tab as \0, \n, \r, \t, other control characters (and DEL) as \u{hex};
// every other byte, UTF-8 included, as it stands. Pure.
[[nodiscard]] std::string debug_quoted(std::string_view text);

// Builds a visitor from lambdas: std::visit(Overloaded{[](const A&) {...}, [](const B&) {...}}, v).
template <typename... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

}  // namespace base
