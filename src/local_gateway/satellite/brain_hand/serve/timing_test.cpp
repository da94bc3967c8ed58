#include "local_gateway/satellite/brain_hand/serve/timing.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/js/json.hpp"

namespace local_gateway::satellite::brain_hand::serve::timing {
namespace {

using base::js::JsObject;
using base::js::JsValue;

const std::string kClock = "0b1c2d3e-4f50-4a6b-9c7d-8e9fa0b1c2d3";

JsValue parse(const std::string& text) {
  auto value = base::js::parse(text);
  EXPECT_TRUE(value.has_value()) << value.error().message;
  return value.value_or(JsValue());
}

JsValue call(std::string_view tool = "write_file") {
  return parse(R"({"callId":"call_1","leaseId":"lease-1","epoch":4,"seq":8,"tool":")" +
               std::string(tool) + R"("})");
}

ClockReading at(Nanos ns) {
  return ClockReading{true, ns};
}

std::string field(const JsValue& record, std::string_view key) {
  return base::js::stringify(*record.get_if<JsObject>()->get(key));
}

TEST(Timing, CoverageFollowsBoundariesClockAndOutcome) {
  using Err = envelope::RemoteToolError;
  Err uncertain = Err::make("x", "m");
  uncertain.certainty = "uncertain";
  struct Case {
    std::string_view name;
    std::string_view tool;
    bool start;
    std::vector<ClockReading> readings;  // start (when started), then finish
    Outcome outcome;
    std::string start_ns, end_ns, coverage;
  };
  const Case cases[] = {
      {"never started",
       "write_file",
       false,
       {at(5)},
       Err::make("boom", "m"),
       "null",
       "null",
       "\"not_started\""},
      {"two good readings",
       "write_file",
       true,
       {at(1000), at(2500)},
       JsValue(1),
       "\"1000\"",
       "\"2500\"",
       "\"complete\""},
      {"equal readings",
       "write_file",
       true,
       {at(7), at(7)},
       JsValue(1),
       "\"7\"",
       "\"7\"",
       "\"complete\""},
      {"clock ran backwards",
       "write_file",
       true,
       {at(1000), at(999)},
       JsValue(1),
       "\"1000\"",
       "null",
       "\"pending\""},
      {"clock unreadable at start",
       "write_file",
       true,
       {ClockReading{}, at(5)},
       JsValue(1),
       "null",
       "\"5\"",
       "\"pending\""},
      {"reading beyond the bound",
       "write_file",
       true,
       {at(1), at(kMaxNanos + 1)},
       JsValue(1),
       "\"1\"",
       "null",
       "\"pending\""},
      {"largest reading",
       "write_file",
       true,
       {at(1), at(kMaxNanos)},
       JsValue(1),
       "\"1\"",
       "\"9007199254740991000000\"",
       "\"complete\""},
      {"running result",
       "write_file",
       true,
       {at(1), at(2)},
       parse(R"({"running":true})"),
       "\"1\"",
       "\"2\"",
       "\"pending\""},
      {"running as a text",
       "write_file",
       true,
       {at(1), at(2)},
       parse(R"({"running":"true"})"),
       "\"1\"",
       "\"2\"",
       "\"complete\""},
      {"stopped result",
       "write_file",
       true,
       {at(1), at(2)},
       parse(R"({"stopped":true})"),
       "\"1\"",
       "\"2\"",
       "\"pending\""},
      {"uncertain error",
       "write_file",
       true,
       {at(1), at(2)},
       uncertain,
       "\"1\"",
       "\"2\"",
       "\"pending\""},
      {"cancelled error",
       "write_file",
       true,
       {at(1), at(2)},
       Err::make("call_cancelled", "m"),
       "\"1\"",
       "\"2\"",
       "\"pending\""},
      {"mcp error",
       "write_file",
       true,
       {at(1), at(2)},
       Err::make("mcp_timeout", "m"),
       "\"1\"",
       "\"2\"",
       "\"pending\""},
      {"settled error",
       "write_file",
       true,
       {at(1), at(2)},
       Err::make("io", "m"),
       "\"1\"",
       "\"2\"",
       "\"complete\""},
      {"exec_control",
       "exec_control",
       true,
       {at(1), at(2)},
       JsValue(1),
       "\"1\"",
       "\"2\"",
       "\"pending\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Timing timing = Timing::make(call(c.tool), "device-1", kClock);
    std::size_t next = 0;
    if (c.start) {
      ASSERT_TRUE(timing.start(c.readings[next++]).has_value());
    }
    auto record = timing.finish(c.readings[next], c.outcome);
    ASSERT_TRUE(record.has_value()) << record.error();
    EXPECT_EQ(field(*record, "startNs"), c.start_ns);
    EXPECT_EQ(field(*record, "endNs"), c.end_ns);
    EXPECT_EQ(field(*record, "coverage"), c.coverage);
  }
}

TEST(Timing, SealsOnceAndRefusesASecondStart) {
  Timing timing = Timing::make(call(), "device-1", kClock);
  ASSERT_TRUE(timing.start(at(1000)).has_value());
  EXPECT_EQ(timing.start(at(1001)).error(), "Dezi execution boundary already started or sealed");
  auto first = timing.finish(at(2500), JsValue(1));
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(base::js::stringify(*first),
            R"({"schema":"orrery.hand-execution-timing.v1","callId":"call_1","leaseId":"lease-1",)"
            R"("epoch":4,"seq":8,"handDeviceId":"device-1","clockInstanceId":")" +
                kClock + R"(","startNs":"1000","endNs":"2500","coverage":"complete"})");
  auto second = timing.finish(at(9999), envelope::RemoteToolError::make("call_cancelled", "m"));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, *first);
  Timing fresh = Timing::make(call(), "device-1", kClock);
  ASSERT_TRUE(fresh.finish(at(1), JsValue(1)).has_value());
  EXPECT_EQ(fresh.start(at(2)).error(), "Dezi execution boundary already started or sealed");
}

TEST(Timing, UnusableIdentifiersFailAndStayUnsealed) {
  Timing timing = Timing::make(
      parse(R"({"callId":"bad id","leaseId":"lease-1","epoch":4,"seq":8})"), "device-1", kClock);
  ASSERT_TRUE(timing.start(at(1)).has_value());
  EXPECT_EQ(timing.finish(at(2), JsValue(1)).error(), "invalid callId");
  EXPECT_EQ(timing.finish(at(3), JsValue(1)).error(), "invalid callId");
  Timing missing = Timing::make(parse(R"({"callId":"c"})"), "device-1", kClock);
  EXPECT_EQ(missing.finish(at(1), JsValue(1)).error(), "Dezi timing must be canonical JSON");
}

TEST(ValidateTiming, RefusesInCheckOrder) {
  const std::string good =
      R"({"schema":"orrery.hand-execution-timing.v1","callId":"call_1","leaseId":"lease-1",)"
      R"("epoch":4,"seq":8,"handDeviceId":"device-1","clockInstanceId":")" +
      kClock + R"(","startNs":"1","endNs":"2","coverage":"complete"})";
  struct Case {
    std::string_view name;
    std::string key;
    std::string json;  // the member's new JSON value; empty removes it
    std::string expected;
  };
  const Case cases[] = {
      {"valid", "", "", "ok"},
      {"negative zero", "epoch", "-0", "Dezi timing must be canonical JSON"},
      {"eleventh member", "extra", "1", "unexpected Dezi timing shape"},
      {"missing member", "endNs", "", "unexpected Dezi timing shape"},
      {"coverage done", "coverage", "\"done\"", "invalid Dezi timing schema or coverage"},
      {"version-1 clock", "clockInstanceId", "\"0b1c2d3e-4f50-1a6b-9c7d-8e9fa0b1c2d3\"",
       "invalid Dezi timing schema or coverage"},
      {"clock without hyphens", "clockInstanceId", "\"0b1c2d3e4f504a6b9c7d8e9fa0b1c2d3\"",
       "invalid Dezi timing schema or coverage"},
      {"upper-case clock", "clockInstanceId", "\"0B1C2D3E-4F50-4A6B-BC7D-8E9FA0B1C2D3\"", "ok"},
      {"another lease", "leaseId", "\"lease 2\"", "Dezi timing names another leaseId"},
      {"another epoch", "epoch", "4.0001", "Dezi timing names another epoch"},
      {"start 00", "startNs", "\"00\"", "invalid Dezi monotonic offset"},
      {"start 01", "startNs", "\"01\"", "invalid Dezi monotonic offset"},
      {"start a number", "startNs", "5", "invalid Dezi monotonic offset"},
      {"start beyond the bound", "startNs", "\"9007199254740991000001\"",
       "invalid Dezi monotonic offset"},
      {"start of 23 digits", "startNs", "\"10000000000000000000000\"",
       "invalid Dezi monotonic offset"},
      {"start 0", "startNs", "\"0\"", "ok"},
      {"end before start", "startNs", "\"3\"", "negative Dezi execution interval"},
      {"complete without end", "endNs", "null", "complete Dezi execution needs two boundaries"},
      {"pending without end", "coverage", "\"pending\"", "ok"},
      {"not started with start", "coverage", "\"not_started\"",
       "not-started Dezi proof cannot include execution"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JsValue record = parse(good);
    if (!c.key.empty()) {
      if (c.json.empty()) {
        record.get_if<JsObject>()->remove(c.key);
      } else if (c.json == "-0") {
        record.get_if<JsObject>()->set(c.key, JsValue(-0.0));
      } else {
        record.get_if<JsObject>()->set(c.key, parse(c.json));
      }
    }
    const auto r = validate_timing(record, parse(good));
    EXPECT_EQ(r ? std::string("ok") : r.error(), c.expected);
  }
  // Form is checked after identity: a record expected to name seq 0 fails on its form.
  for (const auto& [key, value] : {std::pair{"seq", "0"}, std::pair{"epoch", "1.5"}}) {
    JsValue record = parse(good);
    record.get_if<JsObject>()->set(key, parse(value));
    EXPECT_EQ(validate_timing(record, record).error(), std::string("invalid ") + key);
  }
  // Success gives the contract form: members sorted, no white space.
  const auto text = validate_timing(parse(good), parse(good));
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->substr(0, 30), R"({"callId":"call_1","clockInsta)");
}

TEST(TimingTexts, ReferenceAndUuidForms) {
  EXPECT_TRUE(is_ref("a"));
  EXPECT_TRUE(is_ref("9lease-1:x_y"));
  EXPECT_TRUE(is_ref(std::string(200, 'a')));
  EXPECT_FALSE(is_ref(std::string(201, 'a')));
  EXPECT_FALSE(is_ref(""));
  EXPECT_FALSE(is_ref("-a"));
  EXPECT_FALSE(is_ref("a b"));
  EXPECT_FALSE(is_ref("\xC3\xA9"));
  EXPECT_TRUE(is_uuid_v4(kClock));
  EXPECT_FALSE(is_uuid_v4("0b1c2d3e-4f50-4a6b-7c7d-8e9fa0b1c2d3"));
  EXPECT_FALSE(is_uuid_v4("0b1c2d3e-4f50-4a6b-9c7d-8e9fa0b1c2dg"));
}

TEST(TimingTexts, NanosecondTexts) {
  EXPECT_EQ(*ns(nullptr), std::nullopt);
  const JsValue zero("0");
  EXPECT_EQ(**ns(&zero), Nanos{0});
  const JsValue max("9007199254740991000000");
  EXPECT_EQ(**ns(&max), kMaxNanos);
  EXPECT_EQ(nanos_text(kMaxNanos), "9007199254740991000000");
  const JsValue empty("");
  EXPECT_EQ(ns(&empty).error(), "invalid Dezi monotonic offset");
}

TEST(TimingClock, SystemClockIsMonotonic) {
  SystemMonotonicClock clock;
  const ClockReading a = clock.read();
  const ClockReading b = clock.read();
  ASSERT_TRUE(a.ok && b.ok);
  EXPECT_LE(a.ns, b.ns);
}

}  // namespace
}  // namespace local_gateway::satellite::brain_hand::serve::timing
