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
