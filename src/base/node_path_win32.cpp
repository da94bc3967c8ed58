#include "base/node_path_win32.hpp"

#include <array>
#include <cstdint>

#include <unicode/ustring.h>

namespace base::node_path_win32 {
namespace {

constexpr char16_t kBackslash = u'\\';
constexpr char16_t kSlash = u'/';
constexpr char16_t kColon = u':';
constexpr char16_t kDot = u'.';

constexpr std::array<std::u16string_view, 22> kReservedNames = {
    u"CON",  u"PRN",  u"AUX",  u"NUL",  u"COM1", u"COM2", u"COM3", u"COM4",
    u"COM5", u"COM6", u"COM7", u"COM8", u"COM9", u"LPT1", u"LPT2", u"LPT3",
    u"LPT4", u"LPT5", u"LPT6", u"LPT7", u"LPT8", u"LPT9"};

bool is_separator(char16_t c) {
  return c == kSlash || c == kBackslash;
}

bool is_drive_letter(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// UTF-8 to UTF-16, each invalid sequence read as U+FFFD.
std::u16string to_units(std::string_view text) {
  std::u16string out(text.size(), u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                       &length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr,
                       &status);
  out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
  return out;
}

// UTF-16 back to UTF-8. The results here only rearrange whole input characters, so no lone
// surrogate appears; one would be written as U+FFFD.
std::string to_utf8(std::u16string_view units) {
  std::string out(units.size() * 3, '\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length,
                     reinterpret_cast<const UChar*>(units.data()),
                     static_cast<int32_t>(units.size()), 0xFFFD, nullptr, &status);
  out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
  return out;
}

// Full Unicode upper-casing, as String.prototype.toUpperCase does it.
std::u16string to_upper(std::u16string_view units) {
  std::u16string out(units.size() * 3 + 1, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length =
      u_strToUpper(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                   reinterpret_cast<const UChar*>(units.data()), static_cast<int32_t>(units.size()),
                   "", &status);
  out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
  return out;
}

std::optional<std::size_t> first_colon(std::u16string_view path) {
  std::size_t at = path.find(kColon);
  return at == std::u16string_view::npos ? std::nullopt : std::optional(at);
}

// The UNC root "sep sep first-part seps second-part": on a match, the bounds of both parts.
struct UncRoot {
  std::size_t first_end;     // one past the first part (which starts at 2)
  std::size_t second_start;  // start of the second part
  std::size_t second_end;    // one past the second part
};

std::optional<UncRoot> match_unc_root(std::u16string_view path) {
  const std::size_t len = path.size();
  std::size_t j = 2;
  while (j < len && !is_separator(path[j])) {
    ++j;
  }
  if (j >= len || j == 2) {
    return std::nullopt;
  }
  const std::size_t first_end = j;
  while (j < len && is_separator(path[j])) {
    ++j;
  }
  if (j >= len || j == first_end) {
    return std::nullopt;
  }
  const std::size_t second_start = j;
  while (j < len && !is_separator(path[j])) {
    ++j;
  }
  return UncRoot{first_end, second_start, j};
}

}  // namespace

bool is_reserved(std::u16string_view units, std::optional<std::size_t> colon) {
  std::u16string_view head;
  if (colon) {
    head = units.substr(0, std::min(*colon, units.size()));
  } else {
    head = units.empty() ? units : units.substr(0, units.size() - 1);
  }
  // Upper-casing never shrinks a text to less than half its length, and the names have at
  // most four units.
  if (head.empty() || head.size() > 8) {
    return false;
  }
  const std::u16string upper = to_upper(head);
  for (std::u16string_view name : kReservedNames) {
    if (upper == name) {
      return true;
    }
  }
  return false;
}

std::u16string normalize_string(std::u16string_view path, bool allow_above_root) {
  std::u16string res;
  std::size_t last_segment_length = 0;
  std::ptrdiff_t last_slash = -1;
  int dots = 0;
  char16_t code = 0;
  const auto n = static_cast<std::ptrdiff_t>(path.size());
  for (std::ptrdiff_t i = 0; i <= n; ++i) {
    if (i < n) {
      code = path[static_cast<std::size_t>(i)];
    } else if (is_separator(code)) {
      break;
    } else {
      code = kSlash;
    }
    if (!is_separator(code)) {
      if (code == kDot && dots != -1) {
        ++dots;
      } else {
        dots = -1;
      }
      continue;
    }
    if (last_slash == i - 1 || dots == 1) {
      // An empty segment or ".": nothing to add.
    } else if (dots == 2) {
      const bool last_is_dotdot = res.size() >= 2 && last_segment_length == 2 &&
                                  res[res.size() - 1] == kDot && res[res.size() - 2] == kDot;
      if (!last_is_dotdot && res.size() > 2) {
        const std::size_t cut = res.rfind(kBackslash);
        if (cut == std::u16string::npos) {
          res.clear();
          last_segment_length = 0;
        } else {
          res.resize(cut);
          const std::size_t prev = res.rfind(kBackslash);
          last_segment_length = prev == std::u16string::npos ? res.size() : res.size() - 1 - prev;
        }
        last_slash = i;
        dots = 0;
        continue;
      }
      if (!last_is_dotdot && !res.empty()) {
        res.clear();
        last_segment_length = 0;
        last_slash = i;
        dots = 0;
        continue;
      }
      if (allow_above_root) {
        res += res.empty() ? u".." : u"\\..";
        last_segment_length = 2;
      }
    } else {
      const auto start = static_cast<std::size_t>(last_slash + 1);
      const auto segment = path.substr(start, static_cast<std::size_t>(i) - start);
      if (!res.empty()) {
        res += kBackslash;
      }
      res += segment;
      last_segment_length = segment.size();
    }
    last_slash = i;
    dots = 0;
  }
  return res;
}

std::u16string normalize_units(std::u16string_view path) {
  const std::size_t len = path.size();
  if (len == 0) {
    return u".";
  }
  const char16_t code = path[0];
  if (len == 1) {
    return code == kSlash ? std::u16string(1, kBackslash) : std::u16string(path);
  }
  std::size_t root_end = 0;
  std::optional<std::u16string> device;
  bool is_absolute = false;

  if (is_separator(code)) {
    is_absolute = true;
    if (is_separator(path[1])) {
      if (auto unc = match_unc_root(path)) {
        const std::u16string_view first_part = path.substr(2, unc->first_end - 2);
        if (first_part == u"." || first_part == u"?") {
          device = std::u16string(u"\\\\") + std::u16string(first_part);
          root_end = 4;
          const auto colon = first_colon(path);
          const std::size_t stop = colon ? *colon + 1 : 0;
          const std::u16string_view possible =
              stop > 4 ? path.substr(4, stop - 4) : std::u16string_view();
          if (!possible.empty() && is_reserved(possible, possible.size() - 1)) {
            device = std::u16string(u"\\\\?\\") + std::u16string(possible);
            root_end = 4 + possible.size();
          }
        } else if (unc->second_end == len) {
          std::u16string out = u"\\\\";
          out += first_part;
          out += kBackslash;
          out += path.substr(unc->second_start);
          out += kBackslash;
          return out;
        } else {
          device =
              std::u16string(u"\\\\") + std::u16string(first_part) + u"\\" +
              std::u16string(path.substr(unc->second_start, unc->second_end - unc->second_start));
          root_end = unc->second_end;
        }
      }
    } else {
      root_end = 1;
    }
  } else if (auto colon = first_colon(path); colon && *colon > 0) {
    if (*colon == 1 && is_drive_letter(code)) {
      device = std::u16string(path.substr(0, 2));
      root_end = 2;
      if (len > 2 && is_separator(path[2])) {
        is_absolute = true;
        root_end = 3;
      }
    } else if (is_reserved(path, *colon)) {
      device = std::u16string(path.substr(0, *colon + 1));
      root_end = *colon + 1;
    }
  }

  std::u16string tail =
      root_end < len ? normalize_string(path.substr(root_end), !is_absolute) : std::u16string();
  if (tail.empty() && !is_absolute) {
    tail = u".";
  }
  if (!tail.empty() && is_separator(path[len - 1])) {
    tail += kBackslash;
  }
  if (!is_absolute && !device && path.find(kColon) != std::u16string_view::npos) {
    // A relative path must not turn into one that Windows reads as a drive or stream path.
    if (tail.size() >= 2 && is_drive_letter(tail[0]) && tail[1] == kColon) {
      return u".\\" + tail;
    }
    for (std::size_t at = path.find(kColon); at != std::u16string_view::npos;
         at = path.find(kColon, at + 1)) {
      if (at == len - 1 || is_separator(path[at + 1])) {
        return u".\\" + tail;
      }
    }
  }
  if (is_reserved(path, first_colon(path))) {
    return u".\\" + device.value_or(u"") + tail;
  }
  if (!device) {
    return is_absolute ? u"\\" + tail : tail;
  }
  return is_absolute ? *device + u"\\" + tail : *device + tail;
}

std::string join(std::span<const std::string_view> parts) {
  std::u16string joined;
  std::u16string first;
  bool any = false;
  for (std::string_view part : parts) {
    if (part.empty()) {
      continue;
    }
    std::u16string units = to_units(part);
    if (!any) {
      first = units;
      joined = std::move(units);
      any = true;
    } else {
      joined += kBackslash;
      joined += units;
    }
  }
  if (!any) {
    return ".";
  }

  // A joined text that starts with two separators would read as a UNC root; keep it only when
  // the first part plainly is one (exactly two separators and more after them).
  bool needs_replace = true;
  std::size_t slash_count = 0;
  if (is_separator(first[0])) {
    ++slash_count;
    if (first.size() > 1 && is_separator(first[1])) {
      ++slash_count;
      if (first.size() > 2) {
        if (is_separator(first[2])) {
          ++slash_count;
        } else {
          needs_replace = false;
        }
      }
    }
  }
  if (needs_replace) {
    while (slash_count < joined.size() && is_separator(joined[slash_count])) {
      ++slash_count;
    }
    if (slash_count >= 2) {
      joined = u"\\" + joined.substr(slash_count);
    }
  }

  // A part naming a reserved device before a colon is left as joined, not normalised.
  std::u16string_view rest(joined);
  while (!rest.empty()) {
    const std::size_t cut = rest.find(kBackslash);
    const std::u16string_view piece = rest.substr(0, cut);
    rest = cut == std::u16string_view::npos ? std::u16string_view() : rest.substr(cut + 1);
    const auto colon = first_colon(piece);
    if (colon && is_reserved(piece, *colon)) {
      for (char16_t& c : joined) {
        if (c == kSlash) {
          c = kBackslash;
        }
      }
      return to_utf8(joined);
    }
  }
  return to_utf8(normalize_units(joined));
}

std::string dirname(std::string_view text) {
  const std::u16string path = to_units(text);
  const std::size_t len = path.size();
  if (len == 0) {
    return ".";
  }
  const char16_t code = path[0];
  if (len == 1) {
    return is_separator(code) ? to_utf8(path) : ".";
  }
  std::ptrdiff_t root_end = -1;
  std::size_t floor = 0;
  if (is_separator(code)) {
    root_end = 1;
    floor = 1;
    if (is_separator(path[1])) {
      if (auto unc = match_unc_root(path)) {
        if (unc->second_end == len) {
          return to_utf8(path);
        }
        if (unc->second_end != unc->second_start) {
          root_end = static_cast<std::ptrdiff_t>(unc->second_end + 1);
          floor = unc->second_end + 1;
        }
      }
    }
  } else if (is_drive_letter(code) && path[1] == kColon) {
    floor = len > 2 && is_separator(path[2]) ? 3 : 2;
    root_end = static_cast<std::ptrdiff_t>(floor);
  }

  std::ptrdiff_t end = -1;
  bool matched_slash = true;
  for (auto i = static_cast<std::ptrdiff_t>(len) - 1; i >= static_cast<std::ptrdiff_t>(floor);
       --i) {
    if (is_separator(path[static_cast<std::size_t>(i)])) {
      if (!matched_slash) {
        end = i;
        break;
      }
    } else {
      matched_slash = false;
    }
  }
  if (end == -1) {
    if (root_end == -1) {
      return ".";
    }
    end = root_end;
  }
  return to_utf8(std::u16string_view(path).substr(0, static_cast<std::size_t>(end)));
}

}  // namespace base::node_path_win32
