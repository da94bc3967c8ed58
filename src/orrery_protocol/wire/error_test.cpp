#include "orrery_protocol/wire/error.hpp"

#include <gtest/gtest.h>

namespace orrery_protocol::wire {
namespace {

TEST(WireErrorRedact, ReplacesEveryOccurrenceWithoutOverlap) {
  struct Case {
    std::string_view name;
    std::string_view message;
    std::string_view secret;
    std::string_view expected;
  };
  const Case cases[] = {
      {"empty secret", "token abc here", "", "token abc here"},
      {"absent secret", "token abc here", "xyz", "token abc here"},
      {"twice", "abc and abc", "abc", "*** and ***"},
      {"aaaa", "aaaa", "aa", "******"},
      {"aaa", "aaa", "aa", "***a"},
      {"whole", "s3cret", "s3cret", "***"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WireError e = WireError::protocol("relay_http", std::string(c.message));
    e.status = 500;
    const WireError r = std::move(e).redact(c.secret);
    EXPECT_EQ(r.message, c.expected);
    EXPECT_EQ(r.code, "relay_http");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.kind, WireErrorKind::Protocol);
  }
}

TEST(WireErrorRedact, NeverTouchesTheCode) {
  const WireError e = WireError::make(WireErrorKind::Timeout, "tok_timeout", "tok expired");
  const WireError r = e.redact("tok");
  EXPECT_EQ(r.code, "tok_timeout");
  EXPECT_EQ(r.message, "*** expired");
  EXPECT_EQ(r.kind, WireErrorKind::Timeout);
  EXPECT_FALSE(r.status.has_value());
}

TEST(WireErrorDisplay, CodeColonMessage) {
  EXPECT_EQ(WireError::protocol("seq_invalid", "seq must be a positive integer").display(),
            "seq_invalid: seq must be a positive integer");
  EXPECT_EQ(WireError::protocol("gone", "").display(), "gone: ");
}

TEST(WireErrorKind, StableClassCodes) {
  EXPECT_EQ(static_cast<int>(WireErrorKind::Protocol), 0);
  EXPECT_EQ(static_cast<int>(WireErrorKind::Unreachable), 1);
  EXPECT_EQ(static_cast<int>(WireErrorKind::Timeout), 2);
  EXPECT_EQ(static_cast<int>(WireErrorKind::Refused), 3);
  EXPECT_EQ(static_cast<int>(WireErrorKind::NotFound), 4);
  EXPECT_EQ(static_cast<int>(WireErrorKind::Conflict), 5);
  EXPECT_FALSE(WireError::make(WireErrorKind::Timeout, "hand_timeout", "x").status.has_value());
}

}  // namespace
}  // namespace orrery_protocol::wire
