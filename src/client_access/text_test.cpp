#include "client_access/text.hpp"

#include <gtest/gtest.h>

namespace client_access::text {
namespace {

TEST(Trim, UnicodeWhiteSpaceAtBothEnds) {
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
    EXPECT_EQ(trim(c.in), c.out);
  }
  EXPECT_TRUE(blank("\xC2\x85 "));
}

}  // namespace
}  // namespace client_access::text
