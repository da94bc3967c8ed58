#pragma once
// UTF-8 and UTF-16 helpers of the redactor: validity, lossy repair and length in UTF-16 units.

#include <cstddef>
#include <string>
#include <string_view>

namespace diagnostic_redact::utf {

// Whether `text` is well-formed UTF-8 (no surrogates, no overlong forms, nothing above U+10FFFF).
[[nodiscard]] bool is_valid(std::string_view text);

// `text` with every maximal invalid subpart replaced by U+FFFD; valid text comes back unchanged.
[[nodiscard]] std::string repaired(std::string_view text);

// Number of UTF-16 units of well-formed UTF-8 `text`.
[[nodiscard]] std::size_t utf16_length(std::string_view text);

// Appends the UTF-8 form of `code_point` (any value up to U+10FFFF, surrogates included as
// their three-byte form; callers only pass scalar values).
void append_utf8(std::string& out, char32_t code_point);

// Decodes one character of well-formed UTF-8 at `at`, advancing `at`.
[[nodiscard]] char32_t decode_utf8(std::string_view text, std::size_t& at);

}  // namespace diagnostic_redact::utf
