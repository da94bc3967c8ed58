#include "local_gateway/later_worker_timestamp.hpp"

#include <cmath>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace local_gateway::later_worker_timestamp {
namespace {

TEST(LaterWorkerTimestamp, ReadsAndRefuses) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> text;
    std::optional<double> ms;  // nothing: NaN
    std::string_view error;    // empty: accepted
  };
  const Case cases[] = {
      {"milliseconds", "2024-01-02T03:04:05.123Z", 1704164645123.0, ""},
      {"nine digits", "2024-01-02T03:04:05.123456789Z", 1704164645123.0, ""},
      {"ten digits", "2024-01-02T03:04:05.1234567891Z", {},
       R"(timestamp "2024-01-02T03:04:05.1234567891Z" has more than nine fraction digits)"},
      {"ten zero digits", "2024-01-02T03:04:05.0000000000Z", {},
       R"(timestamp "2024-01-02T03:04:05.0000000000Z" has more than nine fraction digits)"},
      {"hour 24 with three digits", "2024-01-02T24:00:00.000Z", 1704240000000.0, ""},
      {"hour 24 with four digits", "2024-01-02T24:00:00.0000Z", {},
       R"(timestamp "2024-01-02T24:00:00.0000Z" has hour 24 with more than three fraction digits)"},
      {"hour 24 with ten digits", "2024-01-02T24:00:00.0000000000Z", {},
       R"(timestamp "2024-01-02T24:00:00.0000000000Z" has more than nine fraction digits)"},
      {"Date.parse refusal passed on", "2024-01-02T24:00:00.5Z", {},
       R"(timestamp "2024-01-02T24:00:00.5Z" is not an ISO-8601 instant)"},
      {"quoted with escapes", "2024-01-02T03:04:05.1234567890\"Z", {},
       R"(timestamp "2024-01-02T03:04:05.1234567890\"Z" is not an ISO-8601 instant)"},
      {"date only", "2024-01-03", 1704240000000.0, ""},
      {"missing", std::nullopt, {}, ""},
      {"empty", "", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = worker_timestamp_ms(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.has_value()) << *r;
      EXPECT_EQ(r.error(), c.error);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error();
    if (c.ms) {
      EXPECT_EQ(*r, *c.ms);
    } else {
      EXPECT_TRUE(std::isnan(*r));
    }
  }
}

}  // namespace
}  // namespace local_gateway::later_worker_timestamp
