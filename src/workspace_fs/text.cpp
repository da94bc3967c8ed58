#include "workspace_fs/text.hpp"

#include "local_gateway/utf8_lossy.hpp"

namespace workspace_fs {

std::size_t decode_utf8(std::string_view t, std::size_t pos, char32_t& out) {
  if (pos >= t.size()) {
    return 0;
  }
  const auto b0 = static_cast<unsigned char>(t[pos]);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t need = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    lo = b0 == 0xE0 ? 0xA0 : 0x80;
    hi = b0 == 0xED ? 0x9F : 0xBF;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    lo = b0 == 0xF0 ? 0x90 : 0x80;
    hi = b0 == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  if (pos + need >= t.size()) {
    return 0;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    const auto b = static_cast<unsigned char>(t[pos + i]);
    const unsigned char l = i == 1 ? lo : 0x80;
    const unsigned char h = i == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      return 0;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  out = cp;
  return need + 1;
}

std::string utf8_lossy(std::string_view bytes) {
  return local_gateway::utf8_lossy::decode(bytes);
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    char32_t c = 0;
    const std::size_t n = decode_utf8(bytes, pos, c);
    if (n == 0) {
      return false;
    }
    pos += n;
  }
  return true;
}

std::size_t utf8_floor(std::string_view text, std::size_t max) {
  if (max >= text.size()) {
    return text.size();
  }
  std::size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  return cut;
}

std::vector<std::string_view> split_lines_keep(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto nl = text.find('\n', pos);
    const auto end = nl == std::string_view::npos ? text.size() : nl + 1;
    out.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

}  // namespace workspace_fs
