#include "local_gateway/terminal_failure.hpp"

#include <array>

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

namespace local_gateway::terminal_failure {
namespace {

bool is_js_white_space(char16_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool is_line_break(char16_t c) {
  return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029;
}

std::u16string_view js_trim(std::u16string_view text) {
  while (!text.empty() && is_js_white_space(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_js_white_space(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

std::u16string to_utf16(std::string_view text) {
  const auto units = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  return std::u16string(units.getBuffer(), static_cast<std::size_t>(units.length()));
}

constexpr std::array<std::u16string_view, 4> kTerminalCodes = {
    kAuthExpired, kCliUnavailable, kSubscriptionExpired, kCredentialRevoked};
constexpr std::array<std::u16string_view, 3> kCredentialWords = {u"credential", u"api key",
                                                                 u"token"};
constexpr std::array<std::u16string_view, 3> kBadWords = {u"expired", u"revoked", u"invalid"};
constexpr std::array<std::u16string_view, 2> kPlanWords = {u"subscription", u"plan"};
constexpr std::array<std::u16string_view, 4> kLapsedWords = {u"expired", u"inactive",
                                                             u"not active", u"not renewed"};

}  // namespace

std::u16string js_to_lower_case(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char16_t unit = text[i];
    std::size_t width = 1;
    if (U16_IS_LEAD(unit) && i + 1 < text.size() && U16_IS_TRAIL(text[i + 1])) {
      width = 2;
    } else if (U16_IS_SURROGATE(unit)) {
      out += unit;
      ++i;
      continue;
    } else if (unit < 0x80) {
      out += (unit >= u'A' && unit <= u'Z') ? static_cast<char16_t>(unit + 32) : unit;
      ++i;
      continue;
    }
    // One code point at a time so that no context rule (final sigma) applies; the root locale
    // gives the full mapping (U+0130 becomes two code points).
    std::array<UChar, 8> mapped{};
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t length =
        u_strToLower(mapped.data(), static_cast<std::int32_t>(mapped.size()),
                     reinterpret_cast<const UChar*>(text.data() + i),
                     static_cast<std::int32_t>(width), "", &status);
    if (U_FAILURE(status)) {
      out.append(text.substr(i, width));
    } else {
      out.append(reinterpret_cast<const char16_t*>(mapped.data()),
                 static_cast<std::size_t>(length));
    }
    i += width;
  }
  return out;
}

bool gap_match(std::u16string_view text,
               std::span<const std::u16string_view> first,
               std::span<const std::u16string_view> second) {
  for (std::size_t start = 0; start < text.size(); ++start) {
    for (const auto word : first) {
      if (text.substr(start, word.size()) != word) {
        continue;
      }
      const std::size_t end = start + word.size();
      for (std::size_t at = end; at <= end + kPhraseGap && at < text.size(); ++at) {
        if (at > end && is_line_break(text[at - 1])) {
          break;
        }
        for (const auto next : second) {
          if (text.substr(at, next.size()) == next) {
            return true;
          }
        }
      }
    }
  }
  return false;
}

bool terminal_local_connection_failure_utf16(std::u16string_view code,
                                             std::u16string_view message) {
  const std::u16string lowered_code = js_to_lower_case(js_trim(code));
  for (const auto terminal : kTerminalCodes) {
    if (lowered_code == terminal) {
      return true;
    }
  }
  const std::u16string text = js_to_lower_case(message);
  return gap_match(text, kCredentialWords, kBadWords) || gap_match(text, kPlanWords, kLapsedWords) ||
         gap_match(text, kBadWords, kCredentialWords);
}

bool terminal_local_connection_failure(std::string_view code, std::string_view message) {
  return terminal_local_connection_failure_utf16(to_utf16(code), to_utf16(message));
}

}  // namespace local_gateway::terminal_failure
