#include "orrery_protocol/wire/text.hpp"

#include <gtest/gtest.h>

namespace orrery_protocol::wire::text {
namespace {

TEST(TrimUnicode, WhiteSpaceProperty) {
  EXPECT_EQ(trim_unicode("\xC2\x85 a b\xE3\x80\x80\n"), "a b");
  EXPECT_EQ(trim_unicode("\xEF\xBB\xBF"
                         "a"),
            "\xEF\xBB\xBF"
            "a");  // U+FEFF is not white space
  EXPECT_EQ(trim_unicode("   "), "");
  EXPECT_EQ(trim_start_unicode("  a "), "a ");
  EXPECT_EQ(trim_unicode("\xE2\x82\xAC"), "\xE2\x82\xAC");
}

}  // namespace
}  // namespace orrery_protocol::wire::text
