#include "workspace_fs/search_regex/glob.hpp"

#include <string>

namespace workspace_fs::search_regex {

std::expected<Regex, RegexError> glob_regex(std::u16string_view glob, bool ignore_case) {
  static constexpr std::u16string_view kSpecial = u".+^$}{()|[]\\";
  static constexpr std::u16string_view kNotSeparator = u"[^/\\\\]";
  std::u16string pattern = u"^";
  for (const char16_t c : glob) {
    if (c >= 0xD800 && c <= 0xDFFF) {
      pattern.push_back(c);
    } else if (kSpecial.find(c) != std::u16string_view::npos) {
      pattern.push_back(u'\\');
      pattern.push_back(c);
    } else if (c == u'*') {
      pattern.append(kNotSeparator);
      pattern.push_back(u'*');
    } else if (c == u'?') {
      pattern.append(kNotSeparator);
    } else {
      pattern.push_back(c);
    }
  }
  pattern.push_back(u'$');
  return Regex::make(pattern, ignore_case);
}

}  // namespace workspace_fs::search_regex
