#include "base/js/utf8.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <unicode/uchar.h>

namespace base::js {

namespace {

constexpr Utf8Char kInvalid{0xFFFD, 1, false};

bool is_continuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

// Start of the character that ends just before byte `end` (> 0).
std::size_t previous_start(std::string_view s, std::size_t end) {
  std::size_t back = end - 1;
  while (back > 0 && end - back < 4 && is_continuation(static_cast<unsigned char>(s[back]))) {
    --back;
  }
  return back;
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
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  std::size_t i = 0;
  while (i < n) {
    // ASCII runs are checked 32 bytes at once (four words folded into one test), then eight.
    while (i + 32 <= n) {
      std::uint64_t a = 0;
      std::uint64_t b = 0;
      std::uint64_t c = 0;
      std::uint64_t d = 0;
      std::memcpy(&a, p + i, 8);
      std::memcpy(&b, p + i + 8, 8);
      std::memcpy(&c, p + i + 16, 8);
      std::memcpy(&d, p + i + 24, 8);
      if (((a | b | c | d) & kHigh) != 0) {
        break;
      }
      i += 32;
    }
    while (i + 8 <= n) {
      std::uint64_t w = 0;
      std::memcpy(&w, p + i, 8);
      if ((w & kHigh) != 0) {
        break;
      }
      i += 8;
    }
    // Byte by byte up to and through the next non-ASCII character.
    while (i < n && p[i] < 0x80) {
      ++i;
    }
    if (i == n) {
      break;
    }
    const Utf8Char c = decode_utf8(text, i);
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

namespace {

// The UTF-16 units of one character, at most two; `count` says how many.
struct Units {
  char16_t unit[2] = {0, 0};
  int count = 0;
};

Units units_of(char32_t cp, char32_t reserved_from) {
  if (cp >= reserved_from) {
    return Units{{static_cast<char16_t>(0xD800 + (cp - reserved_from)), 0}, 1};
  }
  if (cp >= 0x10000) {
    const char32_t v = cp - 0x10000;
    return Units{{static_cast<char16_t>(0xD800 + (v >> 10)), static_cast<char16_t>(0xDC00 + (v & 0x3FF))},
                 2};
  }
  return Units{{static_cast<char16_t>(cp), 0}, 1};
}

}  // namespace

std::strong_ordering cmp_utf16(std::string_view a, std::string_view b, char32_t reserved_from) {
  // Equal leading bytes are equal leading characters; compare from the character where they
  // first differ, unit by unit, without building the unit sequences. Decoding never takes a
  // byte that is not a continuation byte into an earlier character, so a position where
  // neither text holds one starts a character in both (looking at both keeps the order
  // antisymmetric on ill-formed text, where a continuation byte may sit in only one of them).
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) {
    ++i;
  }
  const auto continues_at = [](std::string_view s, std::size_t at) {
    return at < s.size() && is_continuation(static_cast<unsigned char>(s[at]));
  };
  // Fast paths: two ASCII bytes are two whole characters of one unit each, and a text that
  // ends where the other goes on with a new character is the shorter prefix.
  if (i < a.size() && i < b.size()) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[i]);
    if (ca < 0x80 && cb < 0x80) {
      return ca <=> cb;
    }
  } else if (!continues_at(a, i) && !continues_at(b, i)) {
    return a.size() <=> b.size();
  }
  while (i > 0 && (continues_at(a, i) || continues_at(b, i))) {
    --i;
  }
  std::size_t ia = i;
  std::size_t ib = i;
  Units ua;
  Units ub;
  int at_a = 0;
  int at_b = 0;
  while (true) {
    if (at_a == ua.count && ia < a.size()) {
      const Utf8Char ch = decode_utf8(a, ia);
      ua = units_of(ch.code_point, reserved_from);
      at_a = 0;
      ia += ch.length;
    }
    if (at_b == ub.count && ib < b.size()) {
      const Utf8Char ch = decode_utf8(b, ib);
      ub = units_of(ch.code_point, reserved_from);
      at_b = 0;
      ib += ch.length;
    }
    const bool end_a = at_a == ua.count;
    const bool end_b = at_b == ub.count;
    if (end_a || end_b) {
      return end_a == end_b ? std::strong_ordering::equal
             : end_a        ? std::strong_ordering::less
                            : std::strong_ordering::greater;
    }
    if (ua.unit[at_a] != ub.unit[at_b]) {
      return ua.unit[at_a] <=> ub.unit[at_b];
    }
    ++at_a;
    ++at_b;
  }
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_unicode_alphanumeric(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  const auto type = u_charType(cp);
  return u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) || type == U_DECIMAL_DIGIT_NUMBER ||
         type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string_view trim_start_unicode(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    const Utf8Char ch = decode_utf8(s, start);
    if (!ch.valid || !is_unicode_white_space(ch.code_point)) {
      break;
    }
    start += ch.length;
  }
  return s.substr(start);
}

std::string_view trim_unicode(std::string_view s) {
  s = trim_start_unicode(s);
  std::size_t end = s.size();
  while (end > 0) {
    const std::size_t back = previous_start(s, end);
    const Utf8Char ch = decode_utf8(s, back);
    if (!ch.valid || back + ch.length != end || !is_unicode_white_space(ch.code_point)) {
      break;
    }
    end = back;
  }
  return s.substr(0, end);
}

std::u16string js_units(std::string_view text) {
  return utf16_units(text, kReservedFirst);
}

std::u16string utf16_units(std::string_view text, char32_t reserved_from) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char ch = decode_utf8(text, i);
    const Units units = units_of(ch.code_point, reserved_from);
    out.append(units.unit, static_cast<std::size_t>(units.count));
    i += ch.length;
  }
  return out;
}

std::optional<std::string> js_text(std::u16string_view units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      const char32_t cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                          (static_cast<char32_t>(units[i + 1]) - 0xDC00);
      if (cp >= kReservedFirst) {
        return std::nullopt;
      }
      append_utf8(out, cp);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      append_utf8(out, kReservedFirst + (u - 0xD800));
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

std::string js_prefix(std::string_view text, std::size_t n) {
  return js_slice(text, 0, n);
}

std::string js_slice(std::string_view text, std::size_t start, std::size_t end) {
  const std::u16string units = js_units(text);
  end = std::min(end, units.size());
  start = std::min(start, end);
  if (auto out = js_text(std::u16string_view(units).substr(start, end - start))) {
    return std::move(*out);
  }
  // Only texts holding reserved characters of their own reach this: their units cannot be told
  // from lone surrogates, so the slice is taken of the text as characters.
  return std::string(utf16_prefix(text, end).substr(utf16_prefix(text, start).size()));
}

std::string without_lone_surrogates(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t at = text.find('\xF4'); at != std::string_view::npos;
       at = text.find('\xF4', at + 1)) {
    const Utf8Char ch = decode_utf8(text, at);
    if (ch.valid && ch.code_point >= kReservedFirst) {
      out.append(text.substr(copied, at - copied));
      append_utf8(out, 0xFFFD);
      copied = at + ch.length;
    }
  }
  out.append(text.substr(copied));
  return out;
}

std::optional<std::string> exact_text(std::string_view text) {
  if (reserved_for_lone_surrogate(text)) {
    return std::nullopt;
  }
  return std::string(text);
}

std::string_view utf16_prefix(std::string_view text, std::size_t limit) {
  std::size_t used = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const Utf8Char ch = decode_utf8(text, i);
    const std::size_t units = ch.code_point >= 0x10000 ? 2 : 1;
    if (used + units > limit) {
      break;
    }
    used += units;
    i += ch.length;
  }
  return text.substr(0, i);
}

bool reserved_for_lone_surrogate(std::string_view text) {
  // Every reserved character starts with the bytes F4 8F; only those are decoded.
  for (std::size_t at = text.find('\xF4'); at != std::string_view::npos;
       at = text.find('\xF4', at + 1)) {
    const Utf8Char ch = decode_utf8(text, at);
    if (ch.valid && ch.code_point >= kReservedFirst) {
      return true;
    }
  }
  return false;
}

void escape_reserved_characters(std::string& out, std::size_t from) {
  // A reserved character is F4 8F followed by A0..BF and one continuation byte.
  std::size_t at = out.find('\xF4', from);
  if (at == std::string::npos) {
    return;
  }
  constexpr char kHexDigits[] = "0123456789abcdef";
  std::string tail;
  tail.reserve(out.size() - at + 8);
  std::size_t copied = at;
  const std::size_t first = at;
  while (at != std::string::npos) {
    const Utf8Char ch = decode_utf8(out, at);
    if (ch.valid && ch.code_point >= kReservedFirst) {
      tail.append(out, copied, at - copied);
      const unsigned unit = 0xD800 + (ch.code_point - kReservedFirst);
      const char escape[6] = {'\\',
                              'u',
                              kHexDigits[(unit >> 12) & 0xF],
                              kHexDigits[(unit >> 8) & 0xF],
                              kHexDigits[(unit >> 4) & 0xF],
                              kHexDigits[unit & 0xF]};
      tail.append(escape, sizeof escape);
      copied = at + ch.length;
    }
    at = out.find('\xF4', at + ch.length);
  }
  tail.append(out, copied, std::string::npos);
  out.replace(first, std::string::npos, tail);
}

}  // namespace base::js
