#include "base/js/uri.hpp"

#include <gtest/gtest.h>

namespace base::js {
namespace {

TEST(EncodeUriComponent, EncodesLikeJavaScript) {
  EXPECT_EQ(encode_uri_component("a b&c/\xC3\xA9"), "a%20b%26c%2F%C3%A9");
  EXPECT_EQ(encode_uri_component("-_.!~*'()"), "-_.!~*'()");
  EXPECT_EQ(encode_uri_component("AZaz09"), "AZaz09");
  EXPECT_EQ(encode_uri_component("?#[]@$,;:=+%\"<>"),
            "%3F%23%5B%5D%40%24%2C%3B%3A%3D%2B%25%22%3C%3E");
  EXPECT_EQ(encode_uri_component("\xF0\x9F\x98\x80\x7F"), "%F0%9F%98%80%7F");
  EXPECT_EQ(encode_uri_component(""), "");
}

TEST(DecodeUriComponent, DecodesOrFailsLikeJavaScript) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::optional<std::string> decoded;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"plain with plus", "a+b c", "a+b c"},
      {"escaped plus", "%2B", "+"},
      {"lower-case digits", "%2f%3a", "/:"},
      {"two-byte character", "%C3%A9", "\xC3\xA9"},
      {"four-byte character", "%F0%9F%98%80", "\xF0\x9F\x98\x80"},
      {"raw non-ASCII copied", "\xC3\xA9", "\xC3\xA9"},
      {"lone percent", "%", std::nullopt},
      {"percent and one digit", "a%4", std::nullopt},
      {"percent and non-hex", "%zz", std::nullopt},
      {"continuation byte alone", "%80", std::nullopt},
      {"over-long lead", "%C0%80", std::nullopt},
      {"truncated sequence", "%C3", std::nullopt},
      {"continuation not escaped", "%C3\xA9", std::nullopt},
      {"bad continuation", "%C3%41", std::nullopt},
      {"over-long three bytes", "%E0%80%80", std::nullopt},
      {"surrogate", "%ED%A0%80", std::nullopt},
      {"above U+10FFFF", "%F4%90%80%80", std::nullopt},
      {"lead F5", "%F5%80%80%80", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_uri_component(c.text), c.decoded);
  }
}

TEST(HexDigitValue, BothCasesAndNothingElse) {
  EXPECT_EQ(hex_digit_value('0'), 0);
  EXPECT_EQ(hex_digit_value('9'), 9);
  EXPECT_EQ(hex_digit_value('a'), 10);
  EXPECT_EQ(hex_digit_value('F'), 15);
  for (const char c : {'g', 'G', '/', ':', '@', '`', ' ', '\xC1'}) {
    EXPECT_EQ(hex_digit_value(c), -1) << c;
  }
}

}  // namespace
}  // namespace base::js
