#include <random>
#include <string>

#include <gtest/gtest.h>

#include "base/js/utf8.hpp"
#include "diagnostic_redact/redact.hpp"

namespace diagnostic_redact {
namespace {

TEST(SanitizeDiagnosticText, Table) {
  struct Case {
    std::string_view name;
    std::string_view in;
    std::string_view want;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"only controls", "\x1b[0m\x07", ""},
      {"json member redacted and written compactly",
       "request failed password=x\n{\n  \"b\": \"Authorization: Basic abc\",\n  \"1\": 2\n}\n",
       "request failed password=[REDACTED]\n{\"1\":2,\"b\":\"authorization=[REDACTED]\"}"},
      {"untouched json kept as written", "failed:\n{\n  \"b\": \"ok\"\n}\n",
       "failed:\n{\n  \"b\": \"ok\"\n}\n"},
      {"words after json make it plain text", "{\"a\": \"bearer abcdefghijk\"}\nmore words",
       "{\"a\": \"Bearer [REDACTED]\"}\nmore words"},
      {"secret-looking key keeps ordinary value", "{\"password\":\"hello\"}",
       "{\"password\":\"hello\"}"},
      {"json inside a string member", "[\"{\\\"h\\\":\\\"bearer abcdefghijk\\\"}\"]",
       "[\"{\\\"h\\\":\\\"Bearer [REDACTED]\\\"}\"]"},
      {"key redacted", "{\"/home/bob/x\":1}", "{\"/<home>/\u2026\":1}"},
      {"keys redacting alike merge", "{\"/home/a\":1,\"/home/b\":2}", "{\"/<home>\":2}"},
      {"lone surrogate escape carried", "{\"a\":\"\\ud800 token=abc\"}",
       "{\"a\":\"\\ud800 token=[REDACTED]\"}"},
      {"controls inside strings stripped", "{\"a\":\"x\\u001b[31my\"}", "{\"a\":\"xy\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sanitize_diagnostic_text(c.in, kNoLimit), c.want);
  }
}

TEST(SanitizeDiagnosticText, Truncation) {
  const std::string text(1000, 'a');
  const std::string cut = sanitize_diagnostic_text(text, 300);
  EXPECT_EQ(cut, "\u2026[700 chars truncated]\u2026" + std::string(300, 'a'));

  // 300 characters of three bytes each pass a limit of 300: units decide, not bytes.
  std::string wide;
  for (int i = 0; i < 300; ++i) {
    wide += "\u20ac";
  }
  EXPECT_EQ(sanitize_diagnostic_text(wide, 300), wide);

  // A cut through a surrogate pair shows U+FFFD at the start of the tail.
  EXPECT_EQ(sanitize_diagnostic_text("ab\U0001F600c", 2), "\u2026[3 chars truncated]\u2026\uFFFDc");
}

TEST(SanitizeDiagnosticUnits, LoneSurrogates) {
  const std::u16string lone = u"x\xD800 password=abc";
  auto out = sanitize_diagnostic_units(lone, kNoLimit);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, u"x\xD800 password=[REDACTED]");

  std::u16string with_sentinel = lone + u"\U000F0001";
  EXPECT_FALSE(sanitize_diagnostic_units(with_sentinel, kNoLimit).has_value());
  EXPECT_FALSE(sanitize_diagnostic_units(lone + u"\\uDB80", kNoLimit).has_value());

  // Well-formed input goes the text way.
  auto plain = sanitize_diagnostic_units(u"ab\U0001F600c", 2);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(*plain, u"\u2026[3 chars truncated]\u2026\uFFFDc");

  // With a lone surrogate the tail is cut unit by unit.
  auto cut = sanitize_diagnostic_units(
      u"\xDC00"
      u"ab\U0001F600c",
      2);
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(*cut,
            u"\u2026[4 chars truncated]\u2026\xDE00"
            u"c");

  auto empty = sanitize_diagnostic_units(u"\x1b[0m", kNoLimit);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(SanitizeDiagnosticText, RealSentinelCharacterKept) {
  // A private-use character of the sentinel range in well-formed text is an ordinary character.
  const std::string text = "{\"a\":\"\U000F0000\",\"b\":\"token=x\"}";
  EXPECT_EQ(sanitize_diagnostic_text(text, kNoLimit),
            "{\"a\":\"\U000F0000\",\"b\":\"token=[REDACTED]\"}");
}

// `text` as a JSON string literal body (quotes and backslashes escaped).
std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  return out;
}

TEST(SanitizeDiagnosticText, JsonInsideStringsToAFixedDepth) {
  // Each level wraps the previous document in a one-element array of its JSON text. Below the
  // depth limit the inner text is still redacted as plain text.
  std::string doc = "[\"bearer abcdefghijk\"]";
  for (int level = 0; level < 14; ++level) {
    doc = "[\"" + escaped(doc) + "\"]";
  }
  const std::string out = sanitize_diagnostic_text(doc, kNoLimit);
  EXPECT_EQ(out.find("abcdefghijk"), std::string::npos);
  EXPECT_NE(out.find("Bearer [REDACTED]"), std::string::npos);
  EXPECT_TRUE(out.starts_with("[\"[\\\"")) << out.substr(0, 40);
}

TEST(SanitizeDiagnosticText, RandomBytesStayWellFormed) {
  const std::string alphabet =
      std::string("{}[]\":,\\u0123dDbB8 \n\r\t\x1b\xff\xf0\x9f", 27) + "ae";
  std::mt19937 rng(99);
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    const std::size_t n = rng() % 40;
    for (std::size_t k = 0; k < n; ++k) {
      text += alphabet[rng() % alphabet.size()];
    }
    const std::string out = sanitize_diagnostic_text(text, 1 + rng() % 50);
    ASSERT_TRUE(base::js::is_valid_utf8(out)) << text;
    std::u16string units;
    for (unsigned char c : text) {
      units += static_cast<char16_t>(c < 0x80 ? c : 0xD800 + c);
    }
    (void)sanitize_diagnostic_units(units, 1 + rng() % 50);
  }
}

TEST(SanitizeDiagnosticText, HostileInputsDoNotCrash) {
  EXPECT_FALSE(sanitize_diagnostic_text(std::string(100000, '['), 80).empty());
  EXPECT_FALSE(sanitize_diagnostic_text("\xff\xfe\xc3", kNoLimit).empty());
  std::string deep;
  for (int i = 0; i < 20; ++i) {
    deep = "[\"" + std::string() + deep + "\"]";
  }
  (void)sanitize_diagnostic_text(deep, kNoLimit);
}

}  // namespace
}  // namespace diagnostic_redact
