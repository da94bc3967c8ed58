#include "base/js/uri.hpp"

#include <array>

namespace base::js {

namespace {

constexpr std::array<bool, 256> kUnreserved = [] {
  std::array<bool, 256> table{};
  for (int c = 'A'; c <= 'Z'; ++c) {
    table[static_cast<std::size_t>(c)] = true;
    table[static_cast<std::size_t>(c - 'A' + 'a')] = true;
  }
  for (int c = '0'; c <= '9'; ++c) {
    table[static_cast<std::size_t>(c)] = true;
  }
  for (char c : std::string_view("-_.!~*'()")) {
    table[static_cast<unsigned char>(c)] = true;
  }
  return table;
}();

// The byte of the escape "%XX" at `pos`, or -1 when there is none.
int escaped_byte(std::string_view text, std::size_t pos) {
  if (pos + 3 > text.size() || text[pos] != '%') {
    return -1;
  }
  const int high = hex_digit_value(text[pos + 1]);
  const int low = hex_digit_value(text[pos + 2]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

}  // namespace

std::optional<std::string> decode_uri_component(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '%') {
      out += text[i++];
      continue;
    }
    const int lead = escaped_byte(text, i);
    if (lead < 0) {
      return std::nullopt;
    }
    i += 3;
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      continue;
    }
    int length = 0;
    char32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = static_cast<char32_t>(lead & 0x1F);
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = static_cast<char32_t>(lead & 0x0F);
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = static_cast<char32_t>(lead & 0x07);
    } else {
      return std::nullopt;
    }
    std::string bytes(1, static_cast<char>(lead));
    for (int k = 1; k < length; ++k) {
      const int next = escaped_byte(text, i);
      if (next < 0x80 || next > 0xBF) {
        return std::nullopt;
      }
      i += 3;
      code = (code << 6) | static_cast<char32_t>(next & 0x3F);
      bytes += static_cast<char>(next);
    }
    constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kMinimum[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
      return std::nullopt;
    }
    out += bytes;
  }
  return out;
}

std::string encode_uri_component(std::string_view text) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (kUnreserved[byte]) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

}  // namespace base::js
