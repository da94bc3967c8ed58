#include "workspace_fs/search_regex/engine.hpp"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace workspace_fs::search_regex {
namespace {

// Units whose case mappings are irregular: dotted and dotless i, long s, Kelvin and Angstrom
// signs, final sigma, sharp s, and the ends of the case-heavy blocks.
constexpr char16_t kOddUnits[] = {0x49,  0x69,  0x4B,   0x6B,   0x53,  0x73,  0xB5,  0xC5,  0xDF,
                                  0xE5,  0xFF,  0x130,  0x131,  0x178, 0x17F, 0x1C4, 0x1C5, 0x1C6,
                                  0x345, 0x390, 0x3A3,  0x3C2,  0x3C3, 0x3BC, 0x1E9E, 0x212A,
                                  0x212B, 0x2C65, 0xA7AE, 0xFF21, 0xFF41};

// Random sets of ranges, mostly in the blocks where case mappings are, some anywhere.
std::vector<std::vector<Range>> random_classes(std::size_t count) {
  std::mt19937 rng(2024);
  std::vector<std::vector<Range>> out{{}, {{0, 0xFFFF}}, {{u'/', u'/'}}, {{0xD800, 0xDBFF}}};
  while (out.size() < count) {
    std::vector<Range> ranges;
    const auto n = rng() % 5;
    for (std::uint32_t k = 0; k < n; ++k) {
      const auto pick = rng() % 4;
      char16_t lo = 0;
      if (pick == 0) {
        lo = kOddUnits[rng() % std::size(kOddUnits)];
      } else if (pick == 1) {
        lo = static_cast<char16_t>(rng() % 0x250);
      } else if (pick == 2) {
        lo = static_cast<char16_t>(0x370 + rng() % 0x1C0);
      } else {
        lo = static_cast<char16_t>(rng() % 0x10000);
      }
      const auto span = rng() % 3 == 0 ? rng() % 0x1000 : rng() % 40;
      const auto hi = static_cast<char16_t>(std::min<std::uint32_t>(lo + span, 0xFFFF));
      ranges.emplace_back(lo, hi);
    }
    out.push_back(std::move(ranges));
  }
  return out;
}

// The bitmap built at compile time must agree with the membership rule for every unit, with
// and without case folding; a unit it misses would make a class reject a match.
TEST(SearchRegexEngine, ClassBitmapAgreesWithMembershipRule) {
  const auto classes = random_classes(48);
  for (std::size_t n = 0; n < classes.size(); ++n) {
    for (const bool ignore_case : {false, true}) {
      SCOPED_TRACE(testing::Message() << "class " << n << (ignore_case ? " folded" : ""));
      const Bitmap b = class_bitmap(classes[n], ignore_case);
      std::size_t wrong = 0;
      std::uint32_t first_wrong = 0;
      for (std::uint32_t t = 0; t <= 0xFFFF; ++t) {
        const auto u = static_cast<char16_t>(t);
        if (bit(b, u) != member_slow(classes[n], ignore_case, u) && wrong++ == 0) {
          first_wrong = t;
        }
      }
      EXPECT_EQ(wrong, 0U) << "first at U+" << std::hex << first_wrong;
    }
  }
}

// A case-insensitive literal must be found at every unit that folds to the same canonical
// unit: the start-unit bitmap that skips ahead is built from the case table's cased units.
TEST(SearchRegexEngine, FoldedLiteralStartsAtEveryCaseVariant) {
  const auto& canon = canon_table::table().canon;
  for (const char16_t c : kOddUnits) {
    SCOPED_TRACE(testing::Message() << "literal U+" << std::hex << static_cast<unsigned>(c));
    auto re = Regex::make(std::u16string(1, c), true);
    ASSERT_TRUE(re.has_value());
    std::size_t wrong = 0;
    for (std::uint32_t t = 0; t <= 0xFFFF; ++t) {
      const std::u16string text{u'-', static_cast<char16_t>(t)};
      const bool expected = canon[t] == canon[c];
      const auto f = re->find(text);
      if (f.found != expected || (expected && f.start != 1)) {
        ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0U);
  }
}

}  // namespace
}  // namespace workspace_fs::search_regex
