#include "base/constant_time.hpp"

#include <string>

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(ConstantTimeEqual, ComparesWholeContentAndLength) {
  struct Case {
    std::string_view name;
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  const Case cases[] = {
      {"both empty", "", "", true},
      {"same", "token-123", "token-123", true},
      {"first byte differs", "xoken-123", "token-123", false},
      {"last byte differs", "token-124", "token-123", false},
      {"prefix", "token-12", "token-123", false},
      {"empty against text", "", "t", false},
      {"embedded NUL", std::string_view("a\0b", 3), std::string_view("a\0c", 3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(constant_time_equal(c.a, c.b), c.equal);
    EXPECT_EQ(constant_time_equal(c.b, c.a), c.equal);
  }
}

}  // namespace
}  // namespace base
