#include "local_gateway/satellite/collate.hpp"

#include <array>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

namespace local_gateway::satellite::collate {
namespace {

// The punctuation, white space and digits in weight order; a character's primary is its
// position here plus one. Every printable ASCII character that is not a letter is listed.
constexpr std::string_view kSymbolOrder = "\t\n\v\f\r _-,;:!?.'\"()[]{}@*/\\&#%`^+<=>|~$0123456789";
static_assert(kSymbolOrder.size() == 48);

// Letters other than ASCII weigh above every ASCII weight.
constexpr std::uint32_t kOtherBase = 4096;
// "a" weighs 256: the letter's lower-case code plus 159.
constexpr std::uint32_t kLetterOffset = 159;

constexpr std::array<std::pair<UChar32, UChar32>, 5> kCombiningRanges = {{
    {0x0300, 0x036F},
    {0x1AB0, 0x1AFF},
    {0x1DC0, 0x1DFF},
    {0x20D0, 0x20FF},
    {0xFE20, 0xFE2F},
}};

bool is_dropped_control(UChar32 c) {
  return (c < 32 && (c < 9 || c > 13)) || (c >= 127 && c <= 159);
}

bool is_combining(UChar32 c) {
  for (const auto& [low, high] : kCombiningRanges) {
    if (c >= low && c <= high) {
      return true;
    }
  }
  return false;
}

// The full lower-case mapping of one code point, as UTF-16 units.
icu::UnicodeString full_lower(UChar32 c) {
  icu::UnicodeString one(c);
  return one.toLower(icu::Locale::getRoot());
}

Element element_of_other(UChar32 c) {
  const icu::UnicodeString lower = full_lower(c);
  const std::int32_t count = lower.countChar32();
  if (count == 1) {
    const auto mapped = static_cast<std::uint32_t>(lower.char32At(0));
    return {mapped + kOtherBase, 0, mapped != static_cast<std::uint32_t>(c) ? 1U : 0U};
  }
  // Expanding (or empty) maps keep the code point's own weight.
  return {static_cast<std::uint32_t>(c) + kOtherBase, 0, 0};
}

enum class Level { Primary, Secondary, Tertiary };

std::vector<std::uint32_t> level_weights(const std::vector<Element>& list, Level level) {
  std::vector<std::uint32_t> out;
  out.reserve(list.size());
  for (const Element& e : list) {
    if (level == Level::Secondary) {
      out.push_back(e.secondary);
    } else if (e.primary != 0) {
      out.push_back(level == Level::Primary ? e.primary : e.tertiary);
    }
  }
  return out;
}

}  // namespace

std::vector<Element> elements(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  icu::UnicodeString decomposed = source;
  if (U_SUCCESS(status)) {
    decomposed = nfd->normalize(source, status);
    if (U_FAILURE(status)) {
      decomposed = source;
    }
  }
  std::vector<Element> out;
  out.reserve(static_cast<std::size_t>(decomposed.length()));
  for (std::int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    i += U16_LENGTH(c);
    if (is_dropped_control(c)) {
      continue;
    }
    if (is_combining(c)) {
      out.push_back({0, static_cast<std::uint32_t>(c) + 1, 0});
      continue;
    }
    if (c < 128) {
      const auto position = kSymbolOrder.find(static_cast<char>(c));
      if (position != std::string_view::npos) {
        out.push_back({static_cast<std::uint32_t>(position) + 1, 0, 0});
        continue;
      }
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        const bool upper = c <= 'Z';
        const auto lower = static_cast<std::uint32_t>(upper ? c + ('a' - 'A') : c);
        out.push_back({lower + kLetterOffset, 0, upper ? 1U : 0U});
        continue;
      }
    }
    out.push_back(element_of_other(c));
  }
  return out;
}

std::weak_ordering locale_compare(std::string_view a, std::string_view b) {
  if (a == b) {
    return std::weak_ordering::equivalent;
  }
  const std::vector<Element> left = elements(a);
  const std::vector<Element> right = elements(b);
  for (Level level : {Level::Primary, Level::Secondary, Level::Tertiary}) {
    const auto order = level_weights(left, level) <=> level_weights(right, level);
    if (order != std::strong_ordering::equal) {
      return order;
    }
  }
  return std::weak_ordering::equivalent;
}

}  // namespace local_gateway::satellite::collate
