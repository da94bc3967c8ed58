#pragma once
// UTF-8 helpers shared by the workspace file layer: lossy conversion of path bytes for display,
// validation, and trimming of Unicode white space.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/js/utf8.hpp"

namespace workspace_fs {

// `bytes` as valid UTF-8: every maximal ill-formed subsequence becomes one U+FFFD (the decoding
// of base/utf8_lossy.hpp).
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

// True when `bytes` is well-formed UTF-8 (no surrogates, no overlong forms).
using base::js::is_valid_utf8;

// True for the code points of the Unicode White_Space property.
using base::js::is_unicode_white_space;

// `text` without leading and trailing Unicode white space (ill-formed bytes are never trimmed).
using base::js::trim_unicode;

// Decodes the well-formed character at `text[pos]`; returns its length in bytes (1..4) and
// stores it in `out`, or returns 0 when the bytes there are ill-formed (or `pos` is at the end).
[[nodiscard]] std::size_t decode_utf8(std::string_view text, std::size_t pos, char32_t& out);

// Largest prefix length <= `max` that does not split a UTF-8 character of `text`.
[[nodiscard]] std::size_t utf8_floor(std::string_view text, std::size_t max);

// `text` cut after every "\n"; each piece keeps its terminator and the last may lack one.
[[nodiscard]] std::vector<std::string_view> split_lines_keep(std::string_view text);

}  // namespace workspace_fs
