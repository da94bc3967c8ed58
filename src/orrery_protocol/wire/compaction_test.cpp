#include "orrery_protocol/wire/compaction.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orrery_protocol::wire::compaction {
namespace {

std::string numbered_lines(int n, int error_at = -1) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += i == error_at ? std::string("Error: boom") : "line " + std::to_string(i);
    out += '\n';
  }
  return out;
}

CompactionPolicy policy_with_limit(std::uint32_t window,
                                   float threshold = 1.0F,
                                   std::size_t keep = 20) {
  return CompactionPolicy{keep, window, threshold, 3};
}

std::vector<std::string> ids(const std::vector<ContextItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) {
    out.push_back(item.id);
  }
  return out;
}

TEST(EstimateTokens, CountsCharacters) {
  struct Case {
    std::string text;
    std::uint32_t tokens;
  };
  const std::vector<Case> cases = {
      {"", 1},
      {"abcd", 1},
      {"abcde", 2},
      {"abcdefgh", 2},
      {"abcdefghi", 3},
      {"\xE4\xB8\x80\xE4\xB8\x80\xE4\xB8\x80\xE4\xB8\x80\xE4\xB8\x80\xE4\xB8\x80\xE4\xB8\x80\xE4"
       "\xB8\x80",
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(estimate_tokens(c.text), c.tokens);
  }
}

TEST(CompactionLimit, TruncatesAndClamps) {
  EXPECT_EQ(compaction_limit(policy_with_limit(200000, 0.7F)), 140000U);
  EXPECT_EQ(compaction_limit(policy_with_limit(100, -1.0F)), 0U);
  EXPECT_EQ(compaction_limit(policy_with_limit(100, std::nanf(""))), 0U);
  EXPECT_EQ(compaction_limit(policy_with_limit(4000000000U, 2.0F)), 4294967295U);
}

TEST(CompactContext, BelowLimitIsUnchangedCopy) {
  const std::vector<ContextItem> items = {
      ContextItem::make("a", kind::UserTurn{}, "hello"),
      ContextItem::make("b", kind::Other{}, "world"),
  };
  const auto r = compact_context(items, policy_with_limit(100), 0);
  EXPECT_TRUE(r.rules.empty());
  EXPECT_EQ(r.before_tokens, r.after_tokens);
  EXPECT_FALSE(r.compacted);
  EXPECT_FALSE(r.still_over_limit);
  EXPECT_EQ(ids(r.items), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r.source_digest.size(), 64U);
  // id, NUL, text, NUL per item.
  EXPECT_NE(compact_context({ContextItem::make("ab", kind::Other{}, "c")}, policy_with_limit(9), 0)
                .source_digest,
            compact_context({ContextItem::make("a", kind::Other{}, "bc")}, policy_with_limit(9), 0)
                .source_digest);
}

TEST(CompactContext, FileReferenceOnlyWhenShorter) {
  const std::vector<ContextItem> items = {
      ContextItem::make("small", kind::File{"a.txt", "ab", std::nullopt}, "0123456789"),
      ContextItem::make("big", kind::File{"b.txt", "cd", std::make_pair(3U, 9U)},
                        std::string(10000, 'x')),
  };
  const auto r = compact_context(items, policy_with_limit(500), 0);
  ASSERT_EQ(r.rules.size(), 1U);
  EXPECT_EQ(r.rules[0], CompactionRule::FileContentToReference);
  EXPECT_EQ(r.items[0].text, "0123456789");
  EXPECT_EQ(r.items[1].text,
            "[file b.txt lines 3-9 sha256:cd; content omitted, read again when needed]");
  EXPECT_EQ(r.items[1].tokens, estimate_tokens(r.items[1].text));
  EXPECT_EQ(r.touched, (std::vector<std::string>{"big"}));
  EXPECT_TRUE(r.compacted);
}

TEST(CompactContext, TruncatesToolOutput) {
  const std::string big(4000, 'x');
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    std::size_t keep;
    std::string expected_prefix;
    std::string expected_contains;
  };
  auto numbered = [](int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
      out.push_back("line " + std::to_string(i));
    }
    return out;
  };
  auto with = [&](int n, int at, std::string text) {
    auto out = numbered(n);
    out[at] = std::move(text);
    return out;
  };
  const std::vector<Case> cases = {
      {"2k+1 lines", with(41, 20, big), 20,
       "[t exit 2; 41 lines, 1 omitted, full output kept on the Dezi]\nline 0\n",
       "line 19\n[...]\nline 21\n"},
      {"middle error", with(with(42, 21, big).size(), 20, "Error: boom"), 20, "", ""},
      {"keep zero",
       {big, big, big},
       0,
       "[t exit 2; 3 lines, 3 omitted, full output kept on the Dezi]\n\n[...]\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lines = c.lines;
    if (c.name == "middle error") {
      lines = numbered(42);
      lines[20] = "Error: boom";
      lines[21] = big;
    }
    std::string text;
    for (const auto& line : lines) {
      text += line + "\r\n";
    }
    const auto item = ContextItem::make("t1", kind::Tool{"t", 2}, text);
    const auto r = compact_context({item}, policy_with_limit(item.tokens, 1.0F, c.keep), 0);
    ASSERT_EQ(r.rules.size(), 2U);
    ASSERT_EQ(r.items.size(), 1U);
    const auto& out = r.items[0].text;
    if (c.name == "middle error") {
      EXPECT_TRUE(out.starts_with("[t exit 2; 42 lines, 1 omitted, full output kept on the Dezi]"));
      EXPECT_NE(out.find("line 19\n[error lines]\nError: boom\n[...]\nline 22"), std::string::npos)
          << out;
      continue;
    }
    EXPECT_TRUE(out.starts_with(c.expected_prefix)) << out;
    EXPECT_NE(out.find(c.expected_contains), std::string::npos) << out;
    if (c.keep == 0) {
      EXPECT_EQ(out, c.expected_prefix);
    }
  }
  // Exactly 2k lines stay: only rule 4's drop touches the item.
  const auto item = ContextItem::make("t1", kind::Tool{"t", std::nullopt}, numbered_lines(40));
  const auto r = compact_context({item}, policy_with_limit(item.tokens), 0);
  EXPECT_EQ(r.touched, (std::vector<std::string>{"t1"}));
  EXPECT_EQ(r.rules.size(), 5U);
}

TEST(CompactContext, DedupeKeepsLatestAndCoreItems) {
  const std::vector<ContextItem> items = {
      ContextItem::make("f1", kind::File{"p", "h1", std::nullopt}, "one"),
      ContextItem::make("u1", kind::UserTurn{}, "same"),
      ContextItem::make("t1", kind::Tool{"x", std::nullopt}, "out"),
      ContextItem::make("f2", kind::File{"p", "h2", std::nullopt}, "two"),
      ContextItem::make("u2", kind::UserTurn{}, "same"),
      ContextItem::make("t2", kind::Tool{"y", std::nullopt}, "out"),
  };
  // Six tokens at a limit of six: dedupe brings the sum to four and compaction stops there.
  const auto r = compact_context(items, policy_with_limit(6), 0);
  ASSERT_EQ(r.rules.size(), 3U);
  EXPECT_EQ(r.rules[2], CompactionRule::Dedupe);
  EXPECT_EQ(ids(r.items), (std::vector<std::string>{"u1", "f2", "u2", "t2"}));
  EXPECT_EQ(r.touched, (std::vector<std::string>{"t1", "f1"}));
}

TEST(CompactContext, OlderNodesWithSummaryDropped) {
  const std::vector<ContextItem> items = {
      ContextItem::make("a6", kind::AssistantTurn{6}, "six"),
      ContextItem::make("a7", kind::AssistantTurn{7}, "seven"),
      ContextItem::make("a5", kind::AssistantTurn{5}, "five"),
      ContextItem::make("s6", kind::NodeSummary{6}, "sum six"),
      ContextItem::make("s7", kind::NodeSummary{7}, "sum seven"),
      ContextItem::make("pad", kind::Authority{}, std::string(400, 'a')),
  };
  const auto r = compact_context(items, policy_with_limit(100), 10);
  ASSERT_GE(r.rules.size(), 4U);
  EXPECT_EQ(r.rules[3], CompactionRule::OlderNodesToSummary);
  // Node 6 is older than the cutoff 7 and summarized; 7 is recent; 5 has no summary. Rule 4
  // may then drop items from the front, so look at what rule 3 touched.
  EXPECT_EQ(std::count(r.touched.begin(), r.touched.end(), "a6"), 1);
  EXPECT_EQ(r.touched.front(), "a6");
}

TEST(CompactContext, DropOldestLeavesMarker) {
  const std::vector<ContextItem> items = {
      ContextItem::make("auth", kind::Authority{}, "rules"),
      ContextItem::make("o1", kind::Other{}, std::string(40, 'a')),
      ContextItem::make("o2", kind::Other{}, std::string(40, 'b')),
      ContextItem::make("o3", kind::Other{}, std::string(40, 'c')),
      ContextItem::make("o4", kind::Other{}, std::string(8, 'd')),
  };
  // tokens: 2 + 10 * 3 + 2 = 34; a limit of 21 needs two drops (34 -> 24 -> 14).
  const auto r = compact_context(items, policy_with_limit(21), 0);
  EXPECT_EQ(r.rules.size(), 5U);
  EXPECT_EQ(ids(r.items), (std::vector<std::string>{"auth", "compaction-marker", "o3", "o4"}));
  EXPECT_EQ(r.items[1].text,
            "[2 earlier items omitted by rule compaction; originals kept on the Dezi]");
  EXPECT_FALSE(r.still_over_limit);
  EXPECT_EQ(r.after_tokens, 2 + r.items[1].tokens + 10 + 2);
  EXPECT_EQ(r.touched, (std::vector<std::string>{"o1", "o2"}));
}

TEST(CompactContext, CoreOnlyStaysOverLimit) {
  const std::vector<ContextItem> items = {
      ContextItem::make("auth", kind::Authority{}, std::string(400, 'a')),
      ContextItem::make("todo", kind::Todo{}, std::string(400, 'a')),
  };
  const auto r = compact_context(items, policy_with_limit(10), 0);
  EXPECT_EQ(r.rules.size(), 5U);
  EXPECT_TRUE(r.still_over_limit);
  EXPECT_FALSE(r.compacted);
}

TEST(CompactContext, LimitZeroDropsEveryNonCoreItem) {
  const std::vector<ContextItem> items = {
      ContextItem::make("o1", kind::Other{}, "x"),
      ContextItem::make("auth", kind::Authority{}, "y"),
      ContextItem::make("o2", kind::AssistantTurn{1}, "z"),
  };
  const auto r = compact_context(items, policy_with_limit(0), 0);
  EXPECT_EQ(ids(r.items), (std::vector<std::string>{"auth", "compaction-marker"}));
  EXPECT_EQ(r.rules.size(), 5U);
  EXPECT_FALSE(r.still_over_limit);
  EXPECT_EQ(rule_name(r.rules.back()), "drop_oldest");
}

}  // namespace
}  // namespace orrery_protocol::wire::compaction
