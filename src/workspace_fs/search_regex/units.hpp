#pragma once
// Tests on single UTF-16 code units shared by the pattern parser's source files.

namespace workspace_fs::search_regex {

inline bool is_digit(char16_t c) {
  return c >= u'0' && c <= u'9';
}
inline bool is_octal_digit(char16_t c) {
  return c >= u'0' && c <= u'7';
}
inline bool is_ascii_letter(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
inline bool is_hex(char16_t c) {
  return is_digit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}
inline unsigned hex_value(char16_t c) {
  if (is_digit(c)) {
    return c - u'0';
  }
  return (c | 0x20) - u'a' + 10;
}
inline bool is_name_start(char16_t c) {
  return is_ascii_letter(c) || c == u'$' || c == u'_';
}
inline bool is_name_part(char16_t c) {
  return is_name_start(c) || is_digit(c);
}

}  // namespace workspace_fs::search_regex
