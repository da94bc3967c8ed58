#pragma once
// Classification of one UTF-8 sequence, shared by the output decoder and the capture's validity
// scan so that both cut the byte stream into the same characters. Internal to this library.

#include <cstddef>
#include <string_view>

namespace process_exec {

enum class CharKind { Valid, Invalid, Incomplete };

struct CharScan {
  CharKind kind;
  std::size_t length;  // bytes of the valid character or of the invalid sequence
};

// Whether `byte` can only continue a character. Such a byte never starts a sequence of more
// than one byte, so any other byte starts a new sequence wherever the scan began.
[[nodiscard]] inline bool is_continuation(unsigned char byte) {
  return byte >= 0x80 && byte <= 0xBF;
}

// Classifies the sequence at `p`: a valid character, an invalid sequence (its maximal subpart,
// 1 to 3 bytes), or the valid start of a character cut off by the end of `bytes`.
[[nodiscard]] inline CharScan scan_char(std::string_view bytes, std::size_t p) {
  auto b0 = static_cast<unsigned char>(bytes[p]);
  if (b0 < 0x80) {
    return {CharKind::Valid, 1};
  }
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    low = b0 == 0xE0 ? 0xA0 : 0x80;
    high = b0 == 0xED ? 0x9F : 0xBF;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    low = b0 == 0xF0 ? 0x90 : 0x80;
    high = b0 == 0xF4 ? 0x8F : 0xBF;
  } else {
    return {CharKind::Invalid, 1};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (p + i >= bytes.size()) {
      return {CharKind::Incomplete, i};
    }
    auto b = static_cast<unsigned char>(bytes[p + i]);
    bool ok = i == 1 ? (b >= low && b <= high) : is_continuation(b);
    if (!ok) {
      return {CharKind::Invalid, i};
    }
  }
  return {CharKind::Valid, length};
}

}  // namespace process_exec
