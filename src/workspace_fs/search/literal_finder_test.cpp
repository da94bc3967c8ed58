#include "workspace_fs/search/literal_finder.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace workspace_fs::search {
namespace {

// Every text over a small alphabet up to a length, so that each needle meets every placement:
// at either end, overlapping itself, cut off by the end, and beside near misses.
std::vector<std::string> all_texts(std::string_view alphabet, std::size_t max_len) {
  std::vector<std::string> out = {""};
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (out[k].size() == max_len) {
      continue;
    }
    for (const char c : alphabet) {
      out.push_back(out[k] + c);
    }
  }
  return out;
}

// The finder agrees with a plain search from every start position. "Z" is a rare byte and "_"
// and "a" common ones, so the rare-byte choice, its check and the memmem hand-over are all met.
TEST(LiteralFinder, AgreesWithPlainSearchEverywhere) {
  const auto texts = all_texts("aZ_", 7);
  const auto needles = all_texts("aZ_", 3);
  for (const auto& needle : needles) {
    if (needle.empty()) {
      continue;
    }
    const LiteralFinder finder(needle);
    SCOPED_TRACE(needle);
    for (const auto& text : texts) {
      for (std::size_t from = 0; from <= text.size() + 1; ++from) {
        const auto want =
            from > text.size() ? std::string_view::npos : std::string_view(text).find(needle, from);
        ASSERT_EQ(finder.find(text, from), want) << "text '" << text << "' from " << from;
      }
    }
  }
}

// Long texts where the rare byte is everywhere (memchr gives way to memmem part-way) or where
// the needle sits far in, beyond many false candidates.
TEST(LiteralFinder, ManyFalseCandidates) {
  struct Case {
    std::string_view name;
    std::string text;
    std::string needle;
  };
  const Case cases[] = {
      {"rare byte on every position", std::string(5000, 'Z') + "ZQ" + std::string(100, 'Z'), "ZQ"},
      {"rare byte then a miss", std::string(3000, 'Z') + "ZQZ", "QZZ"},
      {"sparse false candidates",
       [] {
         std::string t;
         for (int i = 0; i < 400; ++i) {
           t += "PTHREAD_MUTEX_INITIALIZEX padding ";
         }
         return t + "PTHREAD_MUTEX_INITIALIZER";
       }(),
       "PTHREAD_MUTEX_INITIALIZER"},
      {"no occurrence", std::string(4000, 'Z'), "ZZZQ"},
      {"multi-byte UTF-8", "caf\xC3\xA9 na\xC3\xAFve \xE2\x82\xAC", "\xE2\x82\xAC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LiteralFinder finder(c.needle);
    for (std::size_t from = 0; from < c.text.size(); from += 97) {
      EXPECT_EQ(finder.find(c.text, from), std::string_view(c.text).find(c.needle, from));
    }
  }
}

TEST(LiteralFinder, EmptyNeedleFindsNothing) {
  const LiteralFinder finder{std::string()};
  EXPECT_TRUE(finder.empty());
  EXPECT_EQ(finder.find("abc", 0), std::string_view::npos);
}

}  // namespace
}  // namespace workspace_fs::search
