#include "workspace_fs/search_regex/utf16.hpp"

#include <cstdint>
#include <cstring>

#include "base/js/utf8.hpp"
#include "base/text.hpp"

namespace workspace_fs::search_regex {

void to_utf16(std::string_view utf8, std::u16string& out) {
  // A UTF-8 text never has more UTF-16 units than bytes.
  out.resize(utf8.size());
  char16_t* o = out.data();
  std::size_t i = 0;
  const auto n = utf8.size();
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  while (i < n) {
    if (i + 8 <= n) {
      std::uint64_t w = 0;
      std::memcpy(&w, p + i, 8);
      if ((w & 0x8080808080808080ULL) == 0) {
        for (int k = 0; k < 8; ++k) {
          *o++ = p[i + k];
        }
        i += 8;
        continue;
      }
    }
    if (p[i] < 0x80) {
      *o++ = p[i++];
      continue;
    }
    char32_t cp = 0;
    const auto used = base::decode_valid_utf8(utf8, i, cp);
    if (used == 0) {
      *o++ = 0xFFFD;
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
      *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      *o++ = static_cast<char16_t>(cp);
    }
    i += used;
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
}

std::string to_utf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  const auto put = [&](char32_t cp) { base::js::append_utf8(out, cp); };
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      put(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      put(0xFFFD);
    } else {
      put(u);
    }
  }
  return out;
}

}  // namespace workspace_fs::search_regex
