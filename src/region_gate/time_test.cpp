#include "region_gate/time.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/node_oracle.hpp"

namespace region_gate::time {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;

TEST(IsoFromMs, WritesEdgesOfDaysYearsAndRange) {
  struct Case {
    std::int64_t ms;
    std::string_view text;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {86'399'999, "1970-01-01T23:59:59.999Z"},
      {1'781'916'245'123, "2026-06-20T00:44:05.123Z"},
      {951'782'400'000, "2000-02-29T00:00:00.000Z"},
      {253'402'300'799'999, "9999-12-31T23:59:59.999Z"},
      {253'402'300'800'000, "+010000-01-01T00:00:00.000Z"},
      {-62'135'596'800'001, "0000-12-31T23:59:59.999Z"},
      {-62'167'219'200'000, "0000-01-01T00:00:00.000Z"},
      {-62'198'755'200'000, "-000001-01-01T00:00:00.000Z"},
      {8'640'000'000'000'000, "+275760-09-13T00:00:00.000Z"},
      {-8'640'000'000'000'000, "-271821-04-20T00:00:00.000Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(iso_from_ms(c.ms), c.text);
  }
}

TEST(IsoFromMs, WritesEverySixtyFourBitTime) {
  // Beyond JavaScript's range the year grows past six digits; the text stays well-formed.
  const std::string max = iso_from_ms(std::numeric_limits<std::int64_t>::max());
  const std::string min = iso_from_ms(std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(max, "+292278994-08-17T07:12:55.807Z");
  EXPECT_EQ(min, "-292275055-05-16T16:47:04.192Z");
}

TEST(ParseIsoMs, ReadsTheFormattedTextBackForYearsZeroTo9999) {
  // Every day of the range is visited at a varying time of day, plus both ends.
  const std::int64_t first = -62'167'219'200'000;
  const std::int64_t last = 253'402'300'799'999;
  std::mt19937_64 rng(7);
  for (std::int64_t ms = first; ms <= last; ms += kMsPerDay) {
    const std::int64_t t = ms + static_cast<std::int64_t>(rng() % kMsPerDay);
    const std::int64_t clamped = t > last ? last : t;
    const auto back = parse_iso_ms(iso_from_ms(clamped));
    ASSERT_EQ(back, std::optional(clamped)) << iso_from_ms(clamped);
  }
  EXPECT_EQ(parse_iso_ms(iso_from_ms(first)), first);
  EXPECT_EQ(parse_iso_ms(iso_from_ms(last)), last);
}

TEST(ParseIsoMs, AcceptsOnlyTheStrictShape) {
  const std::int64_t base = *parse_iso_ms("2026-01-05T00:00:00Z");
  const std::int64_t ten = base + 10 * 3'600'000;
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> ms;
  };
  const Case cases[] = {
      {"2026-01-05T00:00:00Z", 1'767'571'200'000},
      {"2026-01-05T03:04Z", base + 3 * 3'600'000 + 4 * 60'000},
      {"2026-01-05T24:00:00Z", *parse_iso_ms("2026-01-06T00:00:00Z")},
      {"2026-01-05T24:00Z", base + kMsPerDay},
      {"2026-01-05T24:00:00.5Z", base + kMsPerDay + 500},
      {"2026-01-05T10:00:00.9999Z", ten + 999},
      {"2026-01-05T10:00:00.5Z", ten + 500},
      {"2026-01-05T10:00:00.05Z", ten + 50},
      {"2026-01-05T10:00:00.123456Z", ten + 123},
      {"2026-01-05T10:00:00.0000000000000000001Z", ten},
      {"2026-01-05T10:00:00+05:30", ten - (5 * 60 + 30) * 60'000},
      {"2026-01-05T10:00:00-01:00", ten + 3'600'000},
      {"2026-02-31T00:00:00Z", *parse_iso_ms("2026-03-03T00:00:00Z")},
      {"20261-1-01T00:00Z", base::js::days_from_civil(20261, 1, 1) * kMsPerDay},
      {"0000-01-01T00:00:00.000Z", -62'167'219'200'000},
      // Refused shapes.
      {"2026-01-05T03:04:05", std::nullopt},
      {"2026-01-05", std::nullopt},
      {"2026-01-05t10:00:00Z", std::nullopt},
      {"2026-01-05T10:00:00z", std::nullopt},
      {"2026-01-05 10:00:00Z", std::nullopt},
      {"2026-01-05T24:00:01Z", std::nullopt},
      {"2026-01-05T24:01Z", std::nullopt},
      {"2026-01-05T23:60Z", std::nullopt},
      {"2026-01-05T23:59:60Z", std::nullopt},
      {"2026-01-05T10:00:00.Z", std::nullopt},
      {"2026-01-05T10:00:00.99999999999999999999Z", std::nullopt},
      {"2026-01-05T10:00:00,5Z", std::nullopt},
      {"2026-01-05T10:00:00+24:00", std::nullopt},
      {"2026-01-05T10:00:00+05:60", std::nullopt},
      {"2026-01-05T10:00:00+0200", std::nullopt},
      {"2026-01-05T10:00:00:00Z", std::nullopt},
      {"2026-01-05T10Z", std::nullopt},
      {"2026-13-05T10:00Z", std::nullopt},
      {"2026-00-05T10:00Z", std::nullopt},
      {"2026-01-32T10:00Z", std::nullopt},
      {"2026-01-00T10:00Z", std::nullopt},
      {"+010000-01-01T00:00:00.000Z", std::nullopt},
      {"2026-W02-1T10:00Z", std::nullopt},
      {"2026-1-1-1T10:00Z", std::nullopt},
      {"T", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_iso_ms(c.text), c.ms);
  }
}

TEST(Digits, AcceptsPlainDigitsThatFitSixtyFourBits) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> value;
  };
  const Case cases[] = {
      {"007", 7},
      {"0", 0},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"0009223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"+1", std::nullopt},
      {"-1", std::nullopt},
      {"1 ", std::nullopt},
      {"1_000", std::nullopt},
      {"\xd9\xa1", std::nullopt},  // ARABIC-INDIC DIGIT ONE
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(digits(c.text), c.value);
  }
}

TEST(DaysFromCivil, RunsDaysPastTheMonthOnAndInvertsTheFormatter) {
  EXPECT_EQ(base::js::days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(base::js::days_from_civil(1969, 12, 31), -1);
  EXPECT_EQ(base::js::days_from_civil(2026, 2, 31), base::js::days_from_civil(2026, 3, 3));
  EXPECT_EQ(base::js::days_from_civil(2024, 2, 30), base::js::days_from_civil(2024, 3, 1));
  EXPECT_EQ(base::js::days_from_civil(0, 1, 1) * kMsPerDay, -62'167'219'200'000);
  EXPECT_EQ(base::js::days_from_civil(-1, 1, 1) * kMsPerDay, -62'198'755'200'000);
}

// Node's toISOString on random times across its whole range, near the epoch and at the year
// boundaries where the text changes form.
TEST(IsoFromMs, MatchesNodeOnRandomTimes) {
  if (!orrery_testing::node_available()) {
    GTEST_SKIP() << "node is not installed";
  }
  constexpr std::int64_t kLimit = 8'640'000'000'000'000;
  std::mt19937_64 rng(20260620);
  std::vector<std::int64_t> times;
  const std::int64_t anchors[] = {
      0, -62'167'219'200'000, 253'402'300'800'000, -62'198'755'200'000, kLimit, -kLimit};
  for (std::size_t i = 0; times.size() < 100'000; ++i) {
    const auto r = static_cast<std::int64_t>(rng() >> 1);
    switch (i % 4) {
      case 0:
        times.push_back(r % (2 * kLimit + 1) - kLimit);
        break;
      case 1:
        times.push_back(r % (400LL * 366 * kMsPerDay) - 200LL * 366 * kMsPerDay);
        break;
      case 2:
        times.push_back(anchors[r % 6] + r % (2 * 3 * kMsPerDay + 1) - 3 * kMsPerDay);
        break;
      default:
        times.push_back(r % (253'402'300'800'000 + 62'167'219'200'000) - 62'167'219'200'000);
        break;
    }
    if (times.back() > kLimit || times.back() < -kLimit) {
      times.pop_back();
    }
  }
  const auto output = orrery_testing::run_node(R"(
const fs = require('fs');
const times = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
fs.writeFileSync(process.argv[3], JSON.stringify(times.map((t) => new Date(t).toISOString())));
)",
                                               nlohmann::json(times).dump());
  ASSERT_TRUE(output.has_value()) << "node failed";
  const auto texts = nlohmann::json::parse(*output, nullptr, false);
  ASSERT_TRUE(texts.is_array());
  ASSERT_EQ(texts.size(), times.size());
  int failures = 0;
  for (std::size_t i = 0; i < times.size() && failures < 10; ++i) {
    if (iso_from_ms(times[i]) != texts[i].get<std::string>()) {
      ADD_FAILURE() << times[i] << ": " << iso_from_ms(times[i]) << " vs " << texts[i];
      ++failures;
    }
  }
}

}  // namespace
}  // namespace region_gate::time
