#include "workspace_fs/text.hpp"

#include "base/utf8_lossy.hpp"

namespace workspace_fs {

std::size_t decode_utf8(std::string_view t, std::size_t pos, char32_t& out) {
  if (pos >= t.size()) {
    return 0;
  }
  const base::js::Utf8Char c = base::js::decode_utf8(t, pos);
  if (!c.valid) {
    return 0;
  }
  out = c.code_point;
  return c.length;
}

std::string utf8_lossy(std::string_view bytes) {
  return base::utf8_lossy::decode(bytes);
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
