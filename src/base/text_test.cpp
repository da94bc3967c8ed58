#include "base/text.hpp"

#include <string>
#include <variant>

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(AsciiCase, MapsOnlyAsciiLetters) {
  struct Case {
    std::string_view in;
    std::string_view lower;
    std::string_view upper;
  };
  const Case cases[] = {
      {"", "", ""},
      {"HTTPS://Example.COM", "https://example.com", "HTTPS://EXAMPLE.COM"},
      {"@[`{", "@[`{", "@[`{"},  // neighbours of the letter ranges
      {"\xC3\x89t\xC3\xA9", "\xC3\x89t\xC3\xA9", "\xC3\x89T\xC3\xA9"},  // É and é stay
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ascii_lower(c.in), c.lower);
    EXPECT_EQ(ascii_upper(c.in), c.upper);
  }
  static_assert(ascii_lower('Z') == 'z' && ascii_upper('a') == 'A' && ascii_lower('[') == '[');
}

TEST(AsciiClasses, BoundariesAndHighBytes) {
  for (int i = 0; i < 256; ++i) {
    const char c = static_cast<char>(i);
    SCOPED_TRACE(i);
    EXPECT_EQ(is_ascii_upper(c), i >= 'A' && i <= 'Z');
    EXPECT_EQ(is_ascii_lower(c), i >= 'a' && i <= 'z');
    EXPECT_EQ(is_ascii_digit(c), i >= '0' && i <= '9');
    EXPECT_EQ(is_ascii_alnum(c), is_ascii_alpha(c) || is_ascii_digit(c));
    EXPECT_EQ(is_ascii_space(c), i == ' ' || (i >= 9 && i <= 13));
  }
}

TEST(TrimAscii, BothEndsOnly) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\f\v", ""},
      {"\ttoken value \r\n", "token value"},
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // no-break space is not ASCII white space
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trim_ascii(c.in), c.out);
  }
}

TEST(DecodeValidUtf8, LengthOrZero) {
  struct Case {
    std::string_view text;
    std::size_t pos;
    std::size_t length;
    char32_t cp;
  };
  const Case cases[] = {
      {"a", 0, 1, U'a'},
      {"x\xC3\xA9", 1, 2, U'\u00E9'},
      {"\xF0\x9F\x98\x80", 0, 4, U'\U0001F600'},
      {"\xC3", 0, 0, 0},          // truncated
      {"\xED\xA0\x80", 0, 0, 0},  // surrogate
      {"\xC0\xAF", 0, 0, 0},      // overlong
      {"a", 1, 0, 0},             // at the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char32_t out = 0;
    EXPECT_EQ(decode_valid_utf8(c.text, c.pos, out), c.length);
    if (c.length > 0) {
      EXPECT_EQ(out, c.cp);
    }
  }
}

TEST(Utf8Floor, NeverSplitsACharacter) {
  const std::string_view text = "a\xC3\xA9\xF0\x9F\x98\x80";  // a, é, 😀
  const std::size_t expected[] = {0, 1, 1, 3, 3, 3, 3, 7, 7, 7};
  for (std::size_t max = 0; max < std::size(expected); ++max) {
    SCOPED_TRACE(max);
    EXPECT_EQ(utf8_floor(text, max), expected[max]);
  }
}

TEST(FirstCodePoints, CountsCharactersNotBytes) {
  const std::string_view text = "a\xC3\xA9\xF0\x9F\x98\x80z";  // a, é, 😀, z
  const std::string_view expected[] = {"", "a", "a\xC3\xA9", "a\xC3\xA9\xF0\x9F\x98\x80", text,
                                       text};
  for (std::size_t limit = 0; limit < std::size(expected); ++limit) {
    SCOPED_TRACE(limit);
    EXPECT_EQ(first_code_points(text, limit), expected[limit]);
  }
}

TEST(SplitLinesKeep, KeepsTerminators) {
  using Lines = std::vector<std::string_view>;
  EXPECT_EQ(split_lines_keep(""), Lines{});
  EXPECT_EQ(split_lines_keep("a"), Lines{"a"});
  EXPECT_EQ(split_lines_keep("a\n"), Lines{"a\n"});
  EXPECT_EQ(split_lines_keep("a\r\n\nb"), (Lines{"a\r\n", "\n", "b"}));
}

TEST(DebugQuoted, EscapesQuotesBackslashesAndControls) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::string_view shown;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"empty", "", R"("")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"named controls", "\0\n\r\t"sv, R"("\0\n\r\t")"},
      {"other controls in lowercase hex without padding", "\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"UTF-8 and a lone high byte pass as they stand", "\xC3\xA9\xFF", "\"\xC3\xA9\xFF\""},
      {"apostrophe and space are not escaped", "it's ok", R"("it's ok")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(debug_quoted(c.text), c.shown);
  }
}

TEST(Overloaded, PicksTheMatchingLambda) {
  const std::variant<int, std::string> values[] = {7, std::string("x")};
  std::string seen;
  for (const auto& v : values) {
    seen += std::visit(
        Overloaded{[](int i) { return std::to_string(i); }, [](const std::string& s) { return s; }},
        v);
  }
  EXPECT_EQ(seen, "7x");
}

}  // namespace
}  // namespace base
