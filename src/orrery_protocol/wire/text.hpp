#pragma once
// Small text helpers of the wire records: Unicode white-space trimming (the White_Space
// property, as model answers and event streams are trimmed). Lossy UTF-8 decoding is
// local_gateway/utf8_lossy.hpp.

#include <string>
#include <string_view>

namespace orrery_protocol::wire::text {

// True for a character with the Unicode White_Space property (U+0085 included, U+FEFF not).
[[nodiscard]] bool unicode_space(char32_t c);
// `text` without Unicode white space at either end; a view into `text`.
[[nodiscard]] std::string_view trim_unicode(std::string_view text);
// `text` without Unicode white space at its start; a view into `text`.
[[nodiscard]] std::string_view trim_start_unicode(std::string_view text);

}  // namespace orrery_protocol::wire::text
