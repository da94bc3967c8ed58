#include "workflow_protocol/model/disposition.hpp"

#include <gtest/gtest.h>

#include "testing/workflow_reads.hpp"

namespace workflow_protocol::model {
namespace {

using testing_workflow::expect_reads;
using testing_workflow::expect_refused;

TEST(EventDisposition, ReasonCodeKeepsItsThreeStates) {
  const EventDisposition absent{"e", "sha256:d", EventDispositionOutcome::Conflict, {}};
  EventDisposition null = absent;
  null.reason_code = OptionalField<std::string>::null();
  EventDisposition present = absent;
  present.reason_code = OptionalField<std::string>::present("INTENT_DIGEST_MISMATCH");

  struct Case {
    std::string_view name;
    EventDisposition record;
    std::string_view text;
  };
  const Case cases[] = {
      {"absent", absent, R"({"eventId":"e","eventIntentDigest":"sha256:d","outcome":"conflict"})"},
      {"null", null,
       R"({"eventId":"e","eventIntentDigest":"sha256:d","outcome":"conflict","reasonCode":null})"},
      {"present", present,
       R"({"eventId":"e","eventIntentDigest":"sha256:d","outcome":"conflict",)"
       R"("reasonCode":"INTENT_DIGEST_MISMATCH"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(codec::write_text(c.record), c.text);
    expect_reads(c.text, c.record);
  }
  expect_reads(
      R"({"outcome":{"conflict":null},"x":{"reasonCode":1},"eventIntentDigest":"sha256:d",)"
      R"("eventId":"e"})",
      absent);
  expect_reads(R"(["e","sha256:d","conflict"])", absent);
  expect_reads(R"(["e","sha256:d","conflict",null])", null);
}

TEST(EventDisposition, Refusals) {
  const std::string outcomes =
      "expected one of `pending`, `applied`, `duplicate`, `rejected`, `conflict`, `deferred`";
  expect_refused<EventDisposition>(
      R"({"outcome":"Applied"})", "unknown variant `Applied`, " + outcomes + " at line 1 column 20",
      "unknown variant `Applied`, " + outcomes);
  expect_refused<EventDisposition>(
      R"(["e","d"])",
      "invalid length 2, expected struct EventDisposition with 4 elements at line 1 column 9",
      "invalid length 2, expected struct EventDisposition with 4 elements");
  expect_refused<EventDisposition>(R"({"eventId":"e","outcome":"applied"})",
                                   "missing field `eventIntentDigest` at line 1 column 35",
                                   "missing field `eventIntentDigest`");
}

TEST(SchedulingStatus, ReadsBothFormsAndRefusesOtherNames) {
  EXPECT_EQ(codec::read_text<SchedulingStatus>(R"("paused")"), SchedulingStatus::Paused);
  EXPECT_EQ(codec::read_text<SchedulingStatus>(R"({"active":null})"), SchedulingStatus::Active);
  EXPECT_EQ(codec::write_text(SchedulingStatus::Paused), R"("paused")");
  EXPECT_EQ(codec::read_text<EventDispositionOutcome>(R"({"deferred":null})"),
            EventDispositionOutcome::Deferred);
  const auto refused = codec::read_text<SchedulingStatus>(R"("pause")");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(),
            "unknown variant `pause`, expected `active` or `paused` at line 1 column 7");
}

}  // namespace
}  // namespace workflow_protocol::model
