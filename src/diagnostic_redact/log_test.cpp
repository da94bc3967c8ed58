#include "diagnostic_redact/log.hpp"

#include <string>

#include <gtest/gtest.h>

namespace diagnostic_redact::log {
namespace {

TEST(Log, LinesAreRedactedAndSingleLine) {
  struct Case {
    std::string_view name;
    std::string_view message;
    std::string_view must_not_contain;
  };
  const Case cases[] = {
      {"bearer token", "calling cloud with Bearer abcdefghijklmnopqrstuvwxyz123456",
       "abcdefghijklmnop"},
      {"jwt",
       "token "
       "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_"
       "XgL0n3I9PlFUP0THsR8U",
       "eyJhbGciOiJIUzI1NiJ9"},
      {"forged line", "first\n[gateway] forged", "\n"},
      {"terminal control", "red \x1b[31mtext\x1b[0m", "\x1b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = format_line("worker", c.message);
    EXPECT_TRUE(line.starts_with("[worker] ")) << line;
    EXPECT_EQ(line.find(c.must_not_contain), std::string::npos) << line;
  }
}

TEST(Log, LevelGatesWriting) {
  const Level before = level();
  set_level(Level::Warn);
  EXPECT_FALSE(enabled(Level::Info));
  EXPECT_TRUE(enabled(Level::Error));
  set_level(before);
}

}  // namespace
}  // namespace diagnostic_redact::log
