#pragma once
// Character counting of the document readers: texts are measured in Unicode scalar values.
// Validation, lossy decoding and trimming are those of workspace_fs/text.hpp.

#include <cstddef>
#include <string_view>

namespace workspace_fs::document {

// Number of Unicode scalar values of valid UTF-8 `text`.
[[nodiscard]] std::size_t char_count(std::string_view text);

// Byte length of the prefix of valid UTF-8 `text` holding at most `n` characters.
[[nodiscard]] std::size_t prefix_bytes(std::string_view text, std::size_t n);

}  // namespace workspace_fs::document
