#pragma once
// UTF-8 helpers of the document readers: validation, lossy decoding, counting characters
// (Unicode scalar values) and trimming Unicode white space.

#include <cstddef>
#include <string>
#include <string_view>

namespace workspace_fs::document {

// True when `bytes` is well-formed UTF-8 (no surrogates, no overlong forms).
[[nodiscard]] bool is_utf8(std::string_view bytes);

// `bytes` decoded as UTF-8 with every maximal invalid subsequence replaced by U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

// Number of Unicode scalar values of valid UTF-8 `text`.
[[nodiscard]] std::size_t char_count(std::string_view text);

// Byte length of the prefix of valid UTF-8 `text` holding at most `n` characters.
[[nodiscard]] std::size_t prefix_bytes(std::string_view text, std::size_t n);

// `text` (valid UTF-8) without leading and trailing Unicode White_Space characters.
[[nodiscard]] std::string_view trim_white(std::string_view text);

// Appends the UTF-8 encoding of the scalar value `cp` to `out`.
void append_utf8(std::string& out, char32_t cp);

}  // namespace workspace_fs::document
