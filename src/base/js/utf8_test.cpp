#include "base/js/utf8.hpp"

#include <string>

#include <gtest/gtest.h>

namespace base::js {
namespace {

TEST(TrimUnicode, WhiteSpaceProperty) {
  struct Case {
    std::string_view in;
    std::string_view both;
    std::string_view start;
  };
  const Case cases[] = {
      {"\xC2\x85 a b\xE3\x80\x80\n", "a b", "a b\xE3\x80\x80\n"},  // NEL, ideographic space
      {"\xEF\xBB\xBF"
       "a",
       "\xEF\xBB\xBF"
       "a",
       "\xEF\xBB\xBF"
       "a"},  // U+FEFF is not white space
      {"   ", "", ""},
      {"  a ", "a", "a "},
      {"\xE2\x82\xAC", "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // zero-width space is not white space
      {"\xFF \xFF", "\xFF \xFF", "\xFF \xFF"},              // ill-formed bytes stay
      {"\xC0\xA0x\xE0\x80\xA0", "\xC0\xA0x\xE0\x80\xA0", "\xC0\xA0x\xE0\x80\xA0"},  // overlong
      {"\x80\x80\x80 ", "\x80\x80\x80", "\x80\x80\x80 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trim_unicode(c.in), c.both);
    EXPECT_EQ(trim_start_unicode(c.in), c.start);
  }
}

TEST(IsValidUtf8, AsciiRunsAndIllFormedBytesAnywhere) {
  struct Case {
    std::string_view in;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"abcdefghijklmnop", true},
      {"abcdefgh\xC3\xA9ijklmnop\xF0\x9F\x98\x80", true},
      {"abcdefghijklmno\xFF", false},  // after two ASCII words
      {"abcdefg\xC3", false},          // truncated at the end of the first word
      {"abcdefgh\xED\xA0\x80"
       "abcdefgh",
       false},  // an encoded surrogate between words
      {"\xC0\xAF"
       "abcdefgh",
       false},  // overlong
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(is_valid_utf8(c.in), c.valid);
  }
}

// The trim the local service's client applies to configuration values and answers.
TEST(TrimUnicode, ClientValuesAtBothEnds) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"  a b  ", "a b"},
      {"\t\n", ""},
      {"\xC2\xA0"
       "x"
       "\xE3\x80\x80",
       "x"},                               // no-break space, ideographic space
      {"\xE2\x80\x83x\xE2\x80\xA8", "x"},  // em space, line separator
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // zero-width space is not white space
      {"x\xC3\xA9", "x\xC3\xA9"},
      {"\xFF ", "\xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trim_unicode(c.in), c.out);
  }
  EXPECT_TRUE(trim_unicode("\xC2\x85 ").empty());
}

TEST(IsValidUtf8, StrayByteAndFourByteCharacter) {
  EXPECT_FALSE(is_valid_utf8("\xFF"));
  EXPECT_TRUE(is_valid_utf8("\xF0\x9F\x98\x80"));
}

// The ASCII fast path skips blocks of 32 and 8 bytes: a character at any offset, across any
// block border, must still be seen and decoded.
TEST(IsValidUtf8, CharacterAtEveryOffsetOfLongAsciiText) {
  struct Piece {
    std::string_view bytes;
    bool valid;
  };
  // The last piece is truncated: followed by ASCII, or at the very end.
  const Piece pieces[] = {
      {"\xC3\xA9", true}, {"\xE2\x82\xAC", true},  {"\xF0\x9F\x98\x80", true}, {"\xFF", false},
      {"\x80", false},    {"\xED\xA0\x80", false}, {"\xE2\x82", false},
  };
  for (const Piece& piece : pieces) {
    for (std::size_t at = 0; at <= 80; ++at) {
      std::string text(at, 'a');
      text.append(piece.bytes);
      const std::string at_end = text;
      text.append(80 - at, 'b');
      SCOPED_TRACE(testing::Message() << "piece " << piece.bytes.size() << " bytes at " << at);
      EXPECT_EQ(is_valid_utf8(text), piece.valid);
      EXPECT_EQ(is_valid_utf8(at_end), piece.valid);
    }
  }
}

// Key order of sorted JSON writers: UTF-16 units, not bytes or code points; texts that carry
// lone surrogates as reserved characters sort them as those surrogates.
TEST(CmpUtf16, OrdersByCodeUnits) {
  const std::string grin = "\xF0\x9F\x98\x80";      // U+1F600, units D83D DE00
  const std::string reserved = "\xF4\x8F\xA0\xBD";  // U+10F83D, stands for D83D
  constexpr char32_t kReservedFirst = 0x10F800;
  struct Case {
    std::string_view name;
    std::string a;
    std::string b;
    char32_t reserved_from;
    std::strong_ordering expected;
  };
  const Case cases[] = {
      {"BMP above surrogates sorts after astral", "\xEF\xBD\xA1", grin, kNoReservedCharacters,
       std::strong_ordering::greater},
      {"U+FFFF after astral", "\xEF\xBF\xBF", grin, kNoReservedCharacters,
       std::strong_ordering::greater},
      {"after a shared prefix", "x\xEF\xBD\xA1", "x" + grin, kNoReservedCharacters,
       std::strong_ordering::greater},
      {"prefix first", "ab", "abc", kNoReservedCharacters, std::strong_ordering::less},
      {"equal", "b", "b", kNoReservedCharacters, std::strong_ordering::equal},
      {"capital before small", "B", "a", kNoReservedCharacters, std::strong_ordering::less},
      {"U+00E9 after z", "\xC3\xA9", "z", kNoReservedCharacters, std::strong_ordering::greater},
      {"astral pair compared by its low unit", "\xF0\x9F\x98\x81", grin, kNoReservedCharacters,
       std::strong_ordering::greater},
      {"reserved as its high surrogate equals the pair's prefix", reserved, grin, kReservedFirst,
       std::strong_ordering::less},
      {"reserved read as a character without the option", reserved, grin, kNoReservedCharacters,
       std::strong_ordering::greater},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cmp_utf16(c.a, c.b, c.reserved_from), c.expected);
    EXPECT_EQ(cmp_utf16(c.b, c.a, c.reserved_from), 0 <=> (c.expected <=> 0));
  }
}

TEST(IsUnicodeAlphanumeric, LettersAndNumbersOfEveryScript) {
  struct Case {
    std::string_view name;
    char32_t c;
    bool expected;
  };
  const Case cases[] = {
      {"ASCII letter", U'q', true},       {"ASCII digit", U'7', true},
      {"underscore", U'_', false},        {"dollar", U'$', false},
      {"space", U' ', false},             {"e acute", U'\u00E9', true},
      {"Greek omega", U'\u03C9', true},   {"CJK ideograph", U'\u4E2D', true},
      {"Arabic-Indic digit", U'\u0663', true}, {"Roman numeral (Nl)", U'\u2165', true},
      {"superscript two (No)", U'\u00B2', true}, {"combining acute", U'\u0301', false},
      {"em dash", U'\u2014', false},      {"emoji", U'\U0001F600', false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_unicode_alphanumeric(c.c), c.expected);
  }
}

const std::string kGrinText = "\xF0\x9F\x98\x80";           // U+1F600
const std::string kReserved3D = "\xF4\x8F\xA0\xBD";         // U+10F83D, stands for D83D
const std::string kReservedFirstText = "\xF4\x8F\xA0\x80";  // U+10F800

TEST(Utf16, UnitsTextAndPrefixes) {
  EXPECT_EQ(js_prefix("a" + kGrinText, 2), "a" + kReserved3D);
  EXPECT_EQ(utf16_prefix("a" + kGrinText, 2), "a");
  EXPECT_EQ(utf16_prefix("a" + kGrinText, 3), "a" + kGrinText);
  EXPECT_EQ(js_text(u"\xD83D\xDE00"), kGrinText);
  EXPECT_FALSE(js_text(u"\xDBFF\xDC00").has_value());
  EXPECT_EQ(js_text(u"\xDC00"), "\xF4\x8F\xB0\x80");  // U+10FC00
  EXPECT_EQ(js_units(kReserved3D + "a"), std::u16string(u"\xD83D"
                                                        u"a"));
  EXPECT_TRUE(reserved_for_lone_surrogate("x" + kReservedFirstText));
  EXPECT_FALSE(reserved_for_lone_surrogate("x" + kGrinText));
}

TEST(CmpUtf16, OrdersBmpAfterAstralAndPrefixFirst) {
  // U+FF61 sorts after U+1F600 (first unit D83D).
  EXPECT_EQ(cmp_utf16("\xEF\xBD\xA1", kGrinText), std::strong_ordering::greater);
  EXPECT_EQ(cmp_utf16("ab", "abc"), std::strong_ordering::less);
  EXPECT_EQ(cmp_utf16("b", "b"), std::strong_ordering::equal);
  EXPECT_EQ(cmp_utf16("x\xEF\xBD\xA1", "x" + kGrinText), std::strong_ordering::greater);
}

// On text that is not UTF-8 the order must still be the order of the decoded units (each
// ill-formed byte one U+FFFD), the same whichever text comes first, so that a sort is stable.
TEST(CmpUtf16, AntisymmetricOnIllFormedText) {
  struct Case {
    std::string_view name;
    std::string a;
    std::string b;
  };
  const Case cases[] = {
      {"three-byte lead against its own prefix", "\xEE\xA4\x99", "\xEE"},
      {"lead then different continuations", "a\xEE\xA4\x99", "a\xEE\x80\xBF"},
      {"continuation against ascii", "\xEE\x41", "\xEE\xA4\x99"},
      {"truncated four-byte", "\xF4\x8F\xA0", "\xF4\x8F\xA0\x80"},
      {"stray continuations", "\x80\x80x", "\x80\x80\xBF"},
      {"reserved against invalid", kReserved3D, "\xF4\x8F\xA0"},
      {"pair against ill-formed", kGrinText, "\xF0\x9F\x98"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto units_order = js_units(c.a) <=> js_units(c.b);
    EXPECT_EQ(cmp_utf16(c.a, c.b, kReservedFirst), units_order);
    EXPECT_EQ(cmp_utf16(c.b, c.a, kReservedFirst), 0 <=> units_order);
  }
}

TEST(Utf16, SliceAndLoneSurrogateConversions) {
  struct Case {
    std::string_view name;
    std::string got;
    std::string want;
  };
  const std::string abcd = "abcd";
  const Case cases[] = {
      {"start beyond end", js_slice(abcd, 5, 2), ""},
      {"end clamped", js_slice(abcd, 2, 100), "cd"},
      {"pair cut at its start", js_slice("a" + kGrinText, 0, 2), "a" + kReserved3D},
      {"pair cut at its end", js_slice(kGrinText + "b", 1, 3),
       "\xF4\x8F\xB8\x80"
       "b"},  // DE00 as U+10FE00
      {"lone surrogate kept", js_slice(kReserved3D + "x", 0, 1), kReserved3D},
      {"lossy", without_lone_surrogates("a" + kReserved3D + kGrinText),
       "a\xEF\xBF\xBD" + kGrinText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
  EXPECT_EQ(exact_text(kGrinText), kGrinText);
  EXPECT_FALSE(exact_text("x" + kReservedFirstText).has_value());
}

}  // namespace
}  // namespace base::js
