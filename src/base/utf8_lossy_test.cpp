#include "base/utf8_lossy.hpp"

#include <gtest/gtest.h>

namespace base::utf8_lossy {
namespace {

TEST(Utf8Lossy, MaximalSubparts) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case cases[] = {
      {"", ""},
      {"ok \u00e9 \U0001F600", "ok \u00e9 \U0001F600"},
      {"a\xF0\x9F\x98"
       "b",
       "a\uFFFD"
       "b"},                                   // truncated four-byte sequence: one
      {"\xff\xfe", "\uFFFD\uFFFD"},            // stray bytes: one each
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
      {"\xC0\xAF", "\uFFFD\uFFFD"},            // overlong
      {"\xE2\x82", "\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(decode(c.in), c.want);
  }
}

}  // namespace
}  // namespace base::utf8_lossy
