#pragma once
// UTF-8 decoding and encoding shared by the JavaScript-exact helpers, which count and cut texts
// in UTF-16 code units as JavaScript does, trimming by the Unicode White_Space property and the
// Unicode alphanumeric test.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base::js {

// One decoded character.
struct Utf8Char {
  char32_t code_point = 0;  // U+FFFD when `valid` is false
  std::uint8_t length = 0;  // bytes consumed, at least 1 before the end of the text
  bool valid = false;       // false for an ill-formed sequence (overlong, surrogate, too large,
                            // truncated, stray continuation byte)
};

// Decodes the character that starts at byte `pos` (< text.size()). An ill-formed sequence
// consumes one byte and gives U+FFFD.
[[nodiscard]] Utf8Char decode_utf8(std::string_view text, std::size_t pos);

// True when the whole text is well-formed UTF-8.
[[nodiscard]] bool is_valid_utf8(std::string_view text);

// Appends the UTF-8 encoding of `cp` (at most U+10FFFF, not a surrogate).
void append_utf8(std::string& out, char32_t cp);

// The length of the text in UTF-16 code units, as JavaScript's `length` gives it; each
// ill-formed byte counts as one unit (U+FFFD).
[[nodiscard]] std::size_t utf16_length(std::string_view text);

// No character stands for a lone surrogate: the default of `cmp_utf16`'s `reserved_from`.
inline constexpr char32_t kNoReservedCharacters = 0x110000;

// JavaScript's comparison of strings: by UTF-16 code units, a prefix first; ill-formed bytes
// read as U+FFFD. Characters from `reserved_from` up stand for the lone surrogate
// 0xD800 + (character - reserved_from), for texts that carry lone surrogates that way.
// Equal leading bytes are skipped without decoding.
[[nodiscard]] std::strong_ordering cmp_utf16(std::string_view a,
                                             std::string_view b,
                                             char32_t reserved_from = kNoReservedCharacters);

// True for a character with the Unicode White_Space property (U+0085 included, U+FEFF not).
[[nodiscard]] bool is_unicode_white_space(char32_t c);

// True for an alphabetic or numeric character: the Unicode Alphabetic property, or the general
// category Nd, Nl or No (Rust's `char::is_alphanumeric`, ASCII letters and digits included).
[[nodiscard]] bool is_unicode_alphanumeric(char32_t c);

// `text` without Unicode white space at either end; ill-formed bytes are never trimmed. A view
// into `text`.
[[nodiscard]] std::string_view trim_unicode(std::string_view text);

// `text` without Unicode white space at its start; a view into `text`.
[[nodiscard]] std::string_view trim_start_unicode(std::string_view text);

}  // namespace base::js
