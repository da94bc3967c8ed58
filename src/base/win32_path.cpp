#include "base/win32_path.hpp"

namespace base::win32_path {
namespace {

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

std::string simplify_win32_path(std::string_view path) {
  const bool prefixed = path.size() > 3 && path[0] == '\\' && path[1] == '\\' &&
                        (path[2] == '?' || path[2] == '.') && path[3] == '\\';
  if (!prefixed) {
    return std::string(path);
  }
  if (path.size() > 5 && is_ascii_letter(path[4]) && path[5] == ':') {
    if (path.size() == 6) {
      return std::string(path.substr(4));
    }
    if (path[6] == '\\') {
      return std::string(path.substr(4));
    }
  }
  if (path.size() > 7 && ascii_upper(path[4]) == 'U' && ascii_upper(path[5]) == 'N' &&
      ascii_upper(path[6]) == 'C' && path[7] == '\\') {
    return "\\\\" + std::string(path.substr(8));
  }
  return std::string(path);
}

std::string basename(std::string_view path) {
  // Separators and the drive root are ASCII, so bytes give the same cut as characters.
  std::size_t start = 0;
  if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') {
    start = 2;
  }
  std::size_t end = path.size();
  while (end > start && is_separator(path[end - 1])) {
    --end;
  }
  if (end == start) {
    return "";
  }
  std::size_t begin = end;
  while (begin > start && !is_separator(path[begin - 1])) {
    --begin;
  }
  return std::string(path.substr(begin, end - begin));
}

}  // namespace base::win32_path
