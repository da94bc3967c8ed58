#include "orrery_protocol/wire/text.hpp"

#include "local_gateway/mirror/js/utf8.hpp"

namespace orrery_protocol::wire::text {
namespace {

namespace mirror = local_gateway::mirror::js;

// Start of the character that ends just before byte `end` (> 0).
std::size_t previous_start(std::string_view s, std::size_t end) {
  std::size_t back = end - 1;
  while (back > 0 && end - back < 4 && (static_cast<unsigned char>(s[back]) & 0xC0) == 0x80) {
    --back;
  }
  return back;
}

}  // namespace

bool unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_start_unicode(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    const auto ch = mirror::decode_utf8(s, start);
    if (!ch.valid || !unicode_space(ch.code_point)) {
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
    const auto ch = mirror::decode_utf8(s, back);
    if (!ch.valid || back + ch.length != end || !unicode_space(ch.code_point)) {
      break;
    }
    end = back;
  }
  return s.substr(0, end);
}

}  // namespace orrery_protocol::wire::text
