#include "workspace_fs/search_regex/regex.hpp"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "workspace_fs/search_regex/glob.hpp"

namespace workspace_fs::search_regex {
namespace {

// Compiles or returns the error text.
std::string error_of(std::u16string_view pattern, bool ignore_case = false) {
  auto re = Regex::make(pattern, ignore_case);
  if (re) {
    return "ok";
  }
  return re.error().text();
}

// Start of the leftmost match, -1 for none.
long find_at(std::u16string_view pattern,
             std::u16string_view text,
             bool ignore_case = false,
             bool multiline = false,
             std::size_t from = 0) {
  auto re = Regex::make(pattern, ignore_case);
  EXPECT_TRUE(re.has_value()) << (re ? "" : re.error().text());
  if (!re) {
    return -2;
  }
  re->set_multiline(multiline);
  const auto f = re->find_from(text, from);
  return f.found ? static_cast<long>(f.start) : -1;
}

TEST(SearchRegex, SyntaxErrorsCarryJavaScriptTexts) {
  struct Case {
    std::u16string_view pattern;
    std::string_view text;
  };
  const std::string p = "Invalid regular expression: /";
  const Case cases[] = {
      {u"a**", "Nothing to repeat"},
      {u"a{2}{3}", "Nothing to repeat"},
      {u"a*??", "Nothing to repeat"},
      {u"^*", "Nothing to repeat"},
      {u"$+", "Nothing to repeat"},
      {u"\\b?", "Nothing to repeat"},
      {u"\\B{2}", "Nothing to repeat"},
      {u"{1}", "Nothing to repeat"},
      {u"(?<=a)*", "Invalid quantifier"},
      {u"(?<=a", "Unterminated group"},
      {u"x{2,1}", "numbers out of order in {} quantifier"},
      {u"\\", "\\ at end of pattern"},
      {u"[\\", "\\ at end of pattern"},
      {u"[", "Unterminated character class"},
      {u"[^", "Unterminated character class"},
      {u"[a", "Unterminated character class"},
      {u"[z-a]", "Range out of order in character class"},
      {u"(?", "Invalid group"},
      {u"(?x)", "Invalid group"},
      {u"(", "Unterminated group"},
      {u"(?<", "Invalid capture group name"},
      {u"(?<1a>x)", "Invalid capture group name"},
      {u"(?<>x)", "Invalid capture group name"},
      {u"(?<a>x)|(?<a>y)", "Duplicate capture group name"},
      {u"(?<y>a)\\k", "Invalid named reference"},
      {u"(?<y>a)\\k<>", "Invalid named reference"},
      {u"(?<y>a)\\k<x>", "Invalid named capture referenced"},
      {u"a)", "Unmatched ')'"},
      {u"(a)\\1)", "Unmatched ')'"},
      {u"(?<=a)[", "Unterminated character class"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_utf8(c.pattern));
    EXPECT_EQ(error_of(c.pattern), p + to_utf8(c.pattern) + "/: " + std::string(c.text));
  }
  EXPECT_EQ(error_of(u"(", true), p + "(/i: Unterminated group");
}

TEST(SearchRegex, RefusedConstructsAndLimits) {
  struct Case {
    std::u16string_view pattern;
    std::string_view text;
  };
  const Case cases[] = {
      {u"(a)\\1", "a search pattern with a back-reference"},
      {u"((a))\\2", "a search pattern with a back-reference"},
      {u"(?<y>a)\\k<y>", "a search pattern with a back-reference"},
      {u"(?<=a)b", "a search pattern with lookbehind"},
      {u"(?<!a)b", "a search pattern with lookbehind"},
      {u"(?<\u00e9>a)", "a search pattern with a capture group name outside ASCII"},
      {u"(?<a\u00e9>a)", "a search pattern with a capture group name outside ASCII"},
      {u"a{1001}", "a counted repetition too large to run here"},
      {u"a{99999999999}", "a counted repetition too large to run here"},
      {u"(?:abcdefghij){200}", "ok"},
      {u"a{1000}", "ok"},
      {u"(?:a{201}){1000}", "a pattern too large to run here"},
      {u"((((a{1000}){1000}){1000}){1000})", "a pattern too large to run here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_utf8(c.pattern));
    EXPECT_EQ(error_of(c.pattern), c.text);
  }
  // Every lookahead copy is a program of its own; the whole pattern is bounded, not just each
  // program, so copies of a lookahead cannot multiply memory and work past the limit.
  EXPECT_EQ(error_of(u"(?:(?=a{100}b)c){1000}"), "ok");
  EXPECT_EQ(error_of(u"(?:(?:(?=a{1000}b)c){1000}){2}"), "a pattern too large to run here");
  EXPECT_EQ(error_of(u"(?:(?:(?=a{1000}b)c){1000}){100}"), "a pattern too large to run here");
  EXPECT_EQ(error_of(u"a{1000}(?=a{1000}(?=a{1000}(?=(?:(?=a{1000})b){1000})))"),
            "a pattern too large to run here");
  auto deep = std::u16string(5000, u'(') + u"a" + std::u16string(5000, u')');
  EXPECT_EQ(Regex::make(deep, false).error().code, RegexErrorCode::Unsupported);
}

TEST(SearchRegex, LeftmostStarts) {
  struct Case {
    std::u16string_view pattern;
    std::u16string_view text;
    long start;
    bool ignore_case = false;
    bool multiline = false;
    std::size_t from = 0;
  };
  const Case cases[] = {
      {u"", u"", 0},
      {u"", u"abc", 2, false, false, 2},
      {u"a", u"bab", 1},
      {u"a", u"bbb", -1},
      {u"a", u"", -1},
      {u"b|ab", u"xab", 1},
      {u"a+?b", u"xaab", 1},
      {u"a+b", u"xaab", 1},
      {u"K", u"k", 0, true},
      {u"s", u"\u017f", -1, true},
      {u"[a-z]", u"K", 0, true},
      {u"[a-z]", u"\u212a", -1, true},
      {u"^a", u"ba", -1},
      {u"^a", u"b\na", 2, false, true},
      {u"a$", u"a\u2028b", -1},
      {u"a$", u"a\u2028b", 0, false, true},
      {u".", u"\n\r\u2028\u2029", -1},
      {u"^..$", u"\U0001F600", 0},
      {u"\\bb", u"ab", -1, false, false, 1},
      {u"^b", u"ab", -1, false, false, 1},
      {u"^b", u"\nb", 1, false, true, 1},
      {u"(?=ab)a", u"aab", 1},
      {u"a(?!a)", u"aa", 1},
      {u"(?!a)", u"aa", 2},
      {u"[]", u"abc", -1},
      {u"[^]", u"\n", 0},
      {u"[-a]", u"-", 0},
      {u"[a\\-z]", u"-", 0},
      {u"[\\d-z]", u"-", 0},
      {u"[\\b]", u"\b", 0},
      {u"[\\B]", u"B", 0},
      {u"x{,5}", u"x{,5}", 0},
      {u"x{a}", u"x{a}", 0},
      {u"\\1", u"\x01", 0},
      {u"\\10", u"\x08", 0},
      {u"\\400", u" 0", 0},
      {u"\\8", u"8", 0},
      {u"(a)\\2", u"a\x02", 0},
      {u"\\k<x>", u"k<x>", 0},
      {u"\\c", u"\\c", 0},
      {u"\\cJ", u"\n", 0},
      {u"\\cj", u"\n", 0},
      {u"[\\c1]", u"\x11", 0},
      {u"[\\c_]", u"\x1f", 0},
      {u"\\c1", u"\\c1", 0},
      {u"\\x4g", u"x4g", 0},
      {u"\\x41", u"A", 0},
      {u"\\u0041", u"A", 0},
      {u"\\u{2}", u"uu", 0},
      {u"(?<n\u00e9", u"", -2},
      {u"\\w+\\s\\d", u"ab  x 7", 4},
      {u"(a|a)*b", u"aaab", 0},
      {u"(?:)*x", u"yx", 1},
      {u"\\bfoo\\b", u"afoo foo", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_utf8(c.pattern) + " in " + to_utf8(c.text));
    if (c.start == -2) {
      continue;
    }
    EXPECT_EQ(find_at(c.pattern, c.text, c.ignore_case, c.multiline, c.from), c.start);
  }
}

TEST(SearchRegex, PathologicalPatternsStayLinear) {
  const std::u16string text(200000, u'a');
  const std::u16string_view patterns[] = {u"(a|a)*b",  u"(a*)*b",   u"(?:a+)+$x",
                                          u"(a|aa)*c", u"(?=a*b)a", u"(?:(?=a*)a){100}b"};
  for (const auto p : patterns) {
    SCOPED_TRACE(to_utf8(p));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(find_at(p, text), -1);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    EXPECT_LT(ms, 2000);
  }
}

TEST(SearchRegex, LargeClassesStayCheapWhenRepeated) {
  // A class written with many wide ranges, repeated to the program limit and inside copies of
  // a lookahead, with and without case folding: one copy of its ranges, bitmaps built in time
  // linear in the units.
  std::u16string big = u"[";
  for (int k = 0; k < 2000; ++k) {
    big += u"\\u0000-\\uffff";
  }
  big += u"]";
  for (const bool ignore_case : {false, true}) {
    const auto t0 = std::chrono::steady_clock::now();
    auto re = Regex::make(u"(?:" + big + u"{1000}){200}", ignore_case);
    ASSERT_TRUE(re.has_value()) << re.error().text();
    EXPECT_FALSE(re->find(u"xxxx").found);
    auto looks = Regex::make(u"(?:(?=" + big + u"x)y){1000}", ignore_case);
    ASSERT_TRUE(looks.has_value()) << looks.error().text();
    EXPECT_EQ(looks->find(u"zxyxy").found, false);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    EXPECT_LT(ms, 2000);
  }
}

TEST(SearchRegex, RequiredLiteral) {
  struct Case {
    std::u16string_view pattern;
    bool ignore_case;
    std::string_view literal;
  };
  const Case cases[] = {{u"hello", false, "hello"},
                        {u"\\bfoo\\w+barbaz", false, "barbaz"},
                        {u"a|b", false, ""},
                        {u"hello", true, ""},
                        {u"ab\\ncd", false, ""},
                        {u"x(?:abc)+y", false, "abc"},
                        {u"\u00e9t\u00e9", false, "\xc3\xa9t\xc3\xa9"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(to_utf8(c.pattern));
    auto re = Regex::make(c.pattern, c.ignore_case);
    ASSERT_TRUE(re.has_value());
    EXPECT_EQ(re->required_literal(), c.literal);
  }
}

// Skipping raw text that lacks the required literal must never lose a match of the decoded
// text, where each invalid byte reads as U+FFFD.
TEST(SearchRegex, RequiredLiteralHoldsInRawLines) {
  struct Case {
    std::string_view name;
    std::u16string_view pattern;
    std::string_view raw;
  };
  const Case cases[] = {
      {"replacement char alone", u"\ufffd", "ab\x80" "cd"},
      {"replacement char inside", u"b\ufffdc", "ab\xff" "cd"},
      {"replacement char after text", u"ab\ufffd", "ab\xc3"},
      {"valid two-byte char", u"\u00e9", "caf\xc3\xa9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto re = Regex::make(c.pattern, false);
    ASSERT_TRUE(re.has_value());
    std::u16string units;
    to_utf16(c.raw, units);
    ASSERT_TRUE(re->find(units).found);
    EXPECT_NE(c.raw.find(re->required_literal()), std::string_view::npos);
  }
}

TEST(SearchGlob, MatchesWholeNames) {
  struct Case {
    std::u16string_view glob;
    std::u16string_view name;
    bool match;
    bool ignore_case = false;
  };
  const Case cases[] = {
      {u"", u"", true},
      {u"", u"a", false},
      {u"*.rs", u"main.rs", true},
      {u"*.rs", u".rs", true},
      {u"*.rs", u"src/main.rs", false},
      {u"*.rs", u"main.rsx", false},
      {u"?", u"x", true},
      {u"?", u"xy", false},
      {u"?", u"\U0001F600", false},
      {u"[ab]", u"[ab]", true},
      {u"[ab]", u"a", false},
      {u"{a,b}", u"{a,b}", true},
      {u"a+", u"a+", true},
      {u"a+", u"aa", false},
      {u"*.MD", u"x.md", true, true},
      {u"*.md", u"X.MD", true, true},
      {u"*.md", u"X.MD", false},
      {u"**", u"abc", true},
      {u"**", u"a\\b", false},
      {u"a\\b", u"a\\b", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_utf8(c.glob) + " ~ " + to_utf8(c.name));
    auto re = glob_regex(c.glob, c.ignore_case);
    ASSERT_TRUE(re.has_value());
    EXPECT_EQ(re->find(c.name).found, c.match);
  }
  const std::u16string huge(200001, u'x');
  auto re = glob_regex(huge, false);
  ASSERT_FALSE(re.has_value());
  EXPECT_EQ(re.error().text(), "a pattern too large to run here");
}

}  // namespace
}  // namespace workspace_fs::search_regex
