#include "local_gateway/satellite/collate.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace local_gateway::satellite::collate {
namespace {

int sign(std::weak_ordering order) {
  if (order < 0) {
    return -1;
  }
  return order > 0 ? 1 : 0;
}

TEST(LocaleCompare, OrdersLevelByLevel) {
  struct Case {
    std::string_view name;
    std::string a;
    std::string b;
    int expected;
  };
  const std::vector<Case> cases = {
      {"case does not order first", "a", "B", -1},
      {"case does not order first 2", "B", "c", -1},
      {"lower case first at the third level", "a", "A", -1},
      {"digits one by one", "a10", "a2", -1},
      {"low line before hyphen", "_", "-", -1},
      {"hyphen before comma", "-", ",", -1},
      {"comma before letter", ",", "a", -1},
      {"tilde before digit", "~", "0", -1},
      {"dollar before digit", "$", "0", -1},
      {"digit before letter", "9", "a", -1},
      {"plain before accented", "e", "\xC3\xA9", -1},
      {"accented before next letter", "\xC3\xA9", "f", -1},
      {"precomposed equals decomposed", "\xC3\xA9", "e\xCC\x81", 0},
      {"sharp s after every ASCII letter", "z", "\xC3\x9F", -1},
      {"o with stroke after every ASCII letter", "Z", "\xC3\xB8", -1},
      {"dropped control", "a", std::string("a\x07"), 0},
      {"empty equals empty", "", "", 0},
      {"empty before any element", "", " ", -1},
      {"empty equals dropped controls", "", std::string("\x01\x7F\xC2\x80"), 0},
      {"shorter first on a prefix", "ab", "abc", -1},
      {"upper-case non-ASCII after its lower", "\xC3\xB8", "\xC3\x98", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sign(locale_compare(c.a, c.b)), c.expected);
    EXPECT_EQ(sign(locale_compare(c.b, c.a)), -c.expected);
  }
}

TEST(LocaleCompare, EveryPunctuationAndDigitBeforeEveryLetter) {
  for (int c = 33; c < 127; ++c) {
    const char ch = static_cast<char>(c);
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) {
      continue;
    }
    SCOPED_TRACE(std::string(1, ch));
    EXPECT_EQ(sign(locale_compare(std::string(1, ch), "A")), -1);
    EXPECT_EQ(sign(locale_compare(std::string(1, ch), "a")), -1);
  }
}

TEST(CollateElements, WeighsEachKind) {
  struct Case {
    std::string_view name;
    std::string text;
    std::vector<Element> expected;
  };
  const std::vector<Case> cases = {
      {"tab is first", "\t", {{1, 0, 0}}},
      {"digits", "12", {{40, 0, 0}, {41, 0, 0}}},
      {"letters", "aZ", {{256, 0, 0}, {281, 0, 1}}},
      {"decomposed accent", "\xC3\xA9", {{260, 0, 0}, {0, 0x302, 0}}},
      {"single lower map", "\xC3\x98", {{0xF8 + 4096, 0, 1}}},
      {"dotted capital I decomposes before its lower map",
       "\xC4\xB0",
       {{0x49 + 159 + 32, 0, 1}, {0, 0x308, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(elements(c.text), c.expected);
  }
}

TEST(LocaleCompare, StableSortKeepsEqualTextsInInputOrder) {
  std::vector<std::string> list = {"b", "a\x07", "A", "a"};
  std::stable_sort(list.begin(), list.end(), [](const std::string& x, const std::string& y) {
    return locale_compare(x, y) < 0;
  });
  EXPECT_EQ(list, (std::vector<std::string>{"a\x07", "a", "A", "b"}));
}

}  // namespace
}  // namespace local_gateway::satellite::collate
