#include "process_exec/command_increment.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "process_exec/command_session.hpp"
#include "process_exec/test_support_test.hpp"

namespace process_exec {
namespace {

using namespace std::chrono_literals;
using orrery_testing::run_awaitable;
using test::shell;

TEST(DecodeBounded, CutsAtCharacterBoundaries) {
  struct Case {
    std::string_view name;
    std::string_view bytes;
    std::size_t cursor;
    std::size_t limit;
    bool final;
    std::string_view text;
    std::size_t position;
    bool truncated;
  };
  const Case cases[] = {
      {"cursor past end", "abc", 5, 10, false, "", 3, false},
      {"cursor at end", "abc", 3, 10, false, "", 3, false},
      {"zero limit", "abc", 1, 0, false, "", 1, true},
      {"all", "abc", 0, kNoLimit, false, "abc", 3, false},
      {"from cursor", "abcdef", 2, 2, false, "cd", 4, true},
      {"invalid does not fit",
       "abc\xFF"
       "d",
       0, 4, false, "abc", 3, true},
      {"invalid replaced",
       "abc\xFF"
       "d",
       0, 7, false,
       "abc\xEF\xBF\xBD"
       "d",
       5, false},
      {"incomplete waits", "a\xC3", 0, 10, false, "a", 1, false},
      {"incomplete at end of stream", "a\xC3", 0, 10, true, "a\xEF\xBF\xBD", 2, false},
      {"incomplete, no room", "a\xC3", 0, 3, true, "a", 1, true},
      {"two-byte char does not fit", "a\xC3\xA9", 0, 2, false, "a", 1, true},
      {"two-byte char fits", "a\xC3\xA9", 0, 3, false, "a\xC3\xA9", 3, false},
      {"surrogate is invalid", "\xED\xA0\x80", 0, 20, false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
       3, false},
      {"bad continuation", "\xE2\x82x", 0, 20, false, "\xEF\xBF\xBDx", 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedPart part = decode_bounded(c.bytes, c.cursor, c.limit, c.final);
    EXPECT_EQ(part.text, c.text);
    EXPECT_EQ(part.position, c.position);
    EXPECT_EQ(part.truncated, c.truncated);
  }
}

TEST(Base64, EncodesWithPadding) {
  const std::pair<std::string_view, std::string_view> cases[] = {{"", ""},
                                                                 {"f", "Zg=="},
                                                                 {"fo", "Zm8="},
                                                                 {"foo", "Zm9v"},
                                                                 {"foob", "Zm9vYg=="},
                                                                 {"\xFF\xFE", "//4="},
                                                                 {"abc\xFF"
                                                                  "d",
                                                                  "YWJj/2Q="}};
  for (const auto& [raw, encoded] : cases) {
    EXPECT_EQ(base64_encode(raw), encoded);
    EXPECT_EQ(base64_decode(encoded), std::optional<std::string>(raw)) << encoded;
  }
}

TEST(Base64, DecodeRefusesWhatTheEncoderNeverWrites) {
  const std::string_view refused[] = {
      "Zg",        // unpadded
      "Zg=",       // short padding
      "Z===",      // three padding characters
      "Zg==Zm8=",  // padding before the end
      "Zm 9v",     // white space
      "Zm9v\n",   // line feed
      "Zm-v",      // URL-safe alphabet
      "Zh==",      // leftover bits set
      "Zm9=",      // leftover bits set
      "=Zm9",      // padding first
  };
  for (const std::string_view text : refused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(base64_decode(text).has_value());
  }
  std::string every_byte;
  for (int b = 0; b < 256; ++b) {
    every_byte += static_cast<char>(b);
  }
  EXPECT_EQ(base64_decode(base64_encode(every_byte)), std::optional<std::string>(every_byte));
}

TEST(Increment, ReportsTextOrBase64WithStatus) {
  boost::asio::io_context io;
  CommandSession session = test::start(io, shell("printf 'abc\\377d'; printf ok >&2; exit 5"));
  run_awaitable(io, session.wait());

  CommandIncrement text = session.increment(0, 0, 4, kNoLimit);
  EXPECT_EQ(text.stdout_text, "abc");
  EXPECT_EQ(text.stdout_pos, 3u);
  EXPECT_TRUE(text.stdout_truncated);
  EXPECT_EQ(text.stderr_text, "ok");
  EXPECT_EQ(text.encoding, "utf8");
  EXPECT_EQ(text.status, CommandStatus::exited(5));
  EXPECT_EQ(text.exit_code, 5);
  EXPECT_TRUE(text.stdout_ended);
  EXPECT_TRUE(text.stderr_ended);
  EXPECT_FALSE(text.stdin_open);

  CommandIncrement encoded = session.increment_encoded(0, 1, kNoLimit, kNoLimit, false);
  EXPECT_EQ(encoded.encoding, "base64");
  EXPECT_EQ(encoded.stdout_text, "YWJj/2Q=");
  EXPECT_EQ(encoded.stdout_pos, 5u);
  EXPECT_EQ(encoded.stderr_text, "aw==");  // "k", from the cursor
  EXPECT_EQ(encoded.stderr_start, 1u);

  CommandIncrement limited = session.increment_encoded(1, 0, 2, 0, false);
  EXPECT_EQ(limited.stdout_text, "YmM=");  // "bc": the limit counts raw bytes
  EXPECT_EQ(limited.stdout_pos, 3u);
  EXPECT_TRUE(limited.stdout_truncated);

  CommandIncrement clean = session.increment_encoded(5, 0, kNoLimit, kNoLimit, false);
  EXPECT_EQ(clean.encoding, "utf8");
  EXPECT_EQ(clean.stderr_text, "ok");
  CommandIncrement forced = session.increment_encoded(5, 0, kNoLimit, kNoLimit, true);
  EXPECT_EQ(forced.encoding, "base64");
  EXPECT_EQ(forced.stderr_text, "b2s=");
}

TEST(Increment, WaitsForWholeCharacters) {
  boost::asio::io_context io;
  CommandSpec spec = shell("printf '\\303'; read x; printf '\\251'; read x; printf '\\303'");
  spec.keep_stdin_open = true;
  CommandSession session = test::start(io, spec);

  CommandIncrement now = run_awaitable(io, session.wait_increment(0ms, 0, 0, kNoLimit, kNoLimit));
  EXPECT_TRUE(now.status.is_running());

  // The first byte of "é" arrives but does not count as new output.
  while (session.snapshot().stdout_data.empty()) {
    orrery_testing::run_for(io, 5ms);
  }
  auto started = std::chrono::steady_clock::now();
  CommandIncrement half =
      run_awaitable(io, session.wait_increment(150ms, 0, 0, kNoLimit, kNoLimit));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 140ms);
  EXPECT_EQ(half.stdout_text, "");
  EXPECT_EQ(half.stdout_pos, 0u);
  EXPECT_FALSE(half.stdout_truncated);
  EXPECT_EQ(session.increment_encoded(0, 0, kNoLimit, kNoLimit, false).encoding, "utf8");

  ASSERT_TRUE(run_awaitable(io, session.write_stdin("\n")).has_value());
  CommandIncrement whole = run_awaitable(io, session.wait_increment(5s, 0, 0, kNoLimit, kNoLimit));
  EXPECT_EQ(whole.stdout_text, "\xC3\xA9");
  EXPECT_EQ(whole.stdout_pos, 2u);

  // A stream that ends inside a character ends with U+FFFD.
  ASSERT_TRUE(run_awaitable(io, session.write_stdin("\n")).has_value());
  run_awaitable(io, session.wait());
  CommandIncrement last = session.increment(2, 0, kNoLimit, kNoLimit);
  EXPECT_EQ(last.stdout_text, "\xEF\xBF\xBD");
  EXPECT_EQ(last.stdout_pos, 3u);
  EXPECT_EQ(session.increment_encoded(2, 0, kNoLimit, kNoLimit, false).encoding, "base64");
}

}  // namespace
}  // namespace process_exec
