#include "client_access/text.hpp"

#include <cstdint>

namespace client_access::text {
namespace {

bool white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point starting at `i` and its length in bytes; an invalid sequence reads as one
// byte that is not white space.
std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t& length) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  length = 1;
  if (c < 0x80) {
    return c;
  }
  const std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (n == 0 || i + n > s.size()) {
    return 0xFFFFFFFF;
  }
  std::uint32_t value = c & (0xFF >> (n + 1));
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) {
      return 0xFFFFFFFF;
    }
    value = (value << 6) | (b(i + k) & 0x3F);
  }
  length = n;
  return value;
}

// Start of the code point that ends just before `end`.
std::size_t previous_start(std::string_view s, std::size_t end) {
  std::size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) {
    --i;
  }
  return i;
}

}  // namespace

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 1;
    if (!white_space(decode_at(text, begin, length))) {
      break;
    }
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = previous_start(text, end);
    std::size_t length = 1;
    const std::uint32_t c = decode_at(text, start, length);
    if (start + length != end || !white_space(c)) {
      break;
    }
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace client_access::text
