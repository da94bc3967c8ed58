#pragma once
// Order-preserving keys of the task store's tables. Text is escaped (0x00 becomes 00 FF) and
// ends in 00 01, so byte order of keys is the order of the texts and no text's key is a prefix
// of another's ("ab" and "abc" never share a range); a signed 64-bit number is big-endian with
// its sign bit flipped, so byte order is numeric order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace task_store::keys {

// The key of one text.
[[nodiscard]] std::string text(std::string_view value);
// The key of the pair (text, number).
[[nodiscard]] std::string text_number(std::string_view first, std::int64_t second);
// The key of the pair (text, text).
[[nodiscard]] std::string text_text(std::string_view first, std::string_view second);

// The inclusive range of every (id, number) key: from (id, min) to (id, max).
struct Range {
  std::string low;
  std::string high;
};
[[nodiscard]] Range all_numbers_of(std::string_view id);

// The number of a (text, number) key; nothing when the key is shorter than a number.
[[nodiscard]] std::optional<std::int64_t> number_of(std::string_view key);

// A signed 64-bit value as its 8 stored bytes, and back (nothing unless exactly 8 bytes).
[[nodiscard]] std::string encode_i64(std::int64_t value);
[[nodiscard]] std::optional<std::int64_t> decode_i64(std::string_view bytes);

}  // namespace task_store::keys
