#include "local_gateway/mirror/js/utf8.hpp"

namespace local_gateway::mirror::js {

namespace {

constexpr Utf8Char kInvalid{0xFFFD, 1, false};

bool is_continuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

}  // namespace

Utf8Char decode_utf8(std::string_view text, std::size_t pos) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const unsigned char b0 = s[pos];
  if (b0 < 0x80) {
    return {b0, 1, true};
  }
  if (b0 < 0xC2) {  // continuation byte or overlong two-byte lead
    return kInvalid;
  }
  if (b0 < 0xE0) {
    if (pos + 1 >= n || !is_continuation(s[pos + 1])) {
      return kInvalid;
    }
    return {static_cast<char32_t>(((b0 & 0x1F) << 6) | (s[pos + 1] & 0x3F)), 2, true};
  }
  if (b0 < 0xF0) {
    if (pos + 2 >= n || !is_continuation(s[pos + 1]) || !is_continuation(s[pos + 2])) {
      return kInvalid;
    }
    char32_t cp = ((b0 & 0x0F) << 12) | ((s[pos + 1] & 0x3F) << 6) | (s[pos + 2] & 0x3F);
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return kInvalid;
    }
    return {cp, 3, true};
  }
  if (b0 < 0xF5) {
    if (pos + 3 >= n || !is_continuation(s[pos + 1]) || !is_continuation(s[pos + 2]) ||
        !is_continuation(s[pos + 3])) {
      return kInvalid;
    }
    char32_t cp = ((b0 & 0x07) << 18) | ((s[pos + 1] & 0x3F) << 12) | ((s[pos + 2] & 0x3F) << 6) |
                  (s[pos + 3] & 0x3F);
    if (cp < 0x10000 || cp > 0x10FFFF) {
      return kInvalid;
    }
    return {cp, 4, true};
  }
  return kInvalid;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    Utf8Char c = decode_utf8(text, i);
    if (!c.valid) {
      return false;
    }
    i += c.length;
  }
  return true;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      ++units;
      continue;
    }
    Utf8Char c = decode_utf8(text, i);
    units += c.code_point > 0xFFFF ? 2 : 1;
    i += c.length;
  }
  return units;
}

}  // namespace local_gateway::mirror::js
