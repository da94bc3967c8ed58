#pragma once
// UTF-8 decoding and encoding shared by the JavaScript-exact helpers, which count and cut texts
// in UTF-16 code units as JavaScript does; the reserved characters that carry lone surrogates in
// value texts; trimming by the Unicode White_Space property and the Unicode alphanumeric test.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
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

// JavaScript strings may hold lone UTF-16 surrogates, which UTF-8 cannot carry. Texts of the
// value model carry the lone code unit 0xD800 + k as the character U+10F800 + k (k < 0x800), the
// last 2048 characters of the last private-use plane, which JSON from peers does not use.
inline constexpr char32_t kReservedFirst = 0x10F800;

// The text's UTF-16 code units, characters from `reserved_from` up giving the lone surrogates
// they stand for; each ill-formed byte gives U+FFFD.
[[nodiscard]] std::u16string utf16_units(std::string_view text,
                                         char32_t reserved_from = kNoReservedCharacters);

// The UTF-16 code units of a value text: `utf16_units` with reserved characters mapped back to
// lone surrogates.
[[nodiscard]] std::u16string js_units(std::string_view text);

// The text the units form, lone surrogates as reserved characters; nothing when a surrogate
// pair decodes into the reserved range (such a text could not be told from a lone surrogate).
[[nodiscard]] std::optional<std::string> js_text(std::u16string_view units);

// JavaScript slice(0, n): a pair cut in half leaves its high half as a reserved character.
[[nodiscard]] std::string js_prefix(std::string_view text, std::size_t n);

// JavaScript slice(start, end) in UTF-16 units: the end clamped to the length and the start to
// the end; a pair cut in half leaves its half as a reserved character.
[[nodiscard]] std::string js_slice(std::string_view text, std::size_t start, std::size_t end);

// The text with every reserved character replaced by U+FFFD (what a lone surrogate becomes in
// UTF-8 output).
[[nodiscard]] std::string without_lone_surrogates(std::string_view text);

// The text itself when it holds no reserved character; nothing otherwise.
[[nodiscard]] std::optional<std::string> exact_text(std::string_view text);

// The longest run of whole leading characters whose UTF-16 length does not exceed `limit`.
[[nodiscard]] std::string_view utf16_prefix(std::string_view text, std::size_t limit);

// True when the text holds any character from U+10F800 up.
[[nodiscard]] bool reserved_for_lone_surrogate(std::string_view text);

// Rewrites every reserved character in `out` from byte `from` on as the \u escape (lower-case
// hexadecimal) of the surrogate it stands for, for JSON text written from value-model texts.
void escape_reserved_characters(std::string& out, std::size_t from);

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
