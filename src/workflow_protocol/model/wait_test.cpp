#include "workflow_protocol/model/wait.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "testing/workflow_mutations.hpp"
#include "testing/workflow_reads.hpp"

namespace workflow_protocol::model {
namespace {

using codec::read_text;
using codec::write_text;
using testing_workflow::read_all;
using Opt = OptionalField<std::string>;

// The ten required keys of a pause, in declaration order.
constexpr std::string_view kRequiredOnly =
    R"({"schemaVersion":"1.0.0","stateRequestId":"srq","nodeId":"n","activationId":"a",)"
    R"("generation":2,"waitKind":"PAUSE","resultTarget":"out",)"
    R"("completionContract":{"mediaType":"c","content":[1]},)"
    R"("cancellationPolicy":{"mediaType":"p","content":[]},"intentDigest":"d"})";

WaitStateRequest pause() {
  WaitStateRequest r;
  r.schema_version = "1.0.0";
  r.state_request_id = "srq";
  r.node_id = "n";
  r.activation_id = "a";
  r.generation = 2;
  r.wait_kind = "PAUSE";
  r.result_target = "out";
  r.completion_contract = {"c", {1}};
  r.cancellation_policy = {"p", {}};
  r.intent_digest = "d";
  return r;
}

WaitStateRequest review() {
  WaitStateRequest r = pause();
  r.wait_kind = "REVIEW";
  r.review_id = Opt::present("rev");
  r.decision_target = Opt::present("dec");
  r.status_target = Opt::present("st");
  r.envelope_target = Opt::present("env");
  return r;
}

WaitStateRequest channel() {
  WaitStateRequest r = pause();
  r.wait_kind = "CHANNEL_RECV";
  r.channel_name = Opt::present("inbox");
  r.channel_required = OptionalField<bool>::present(false);
  r.channel_fallback = OptionalField<OpaqueDocument>::present({"f", {7}});
  return r;
}

template <typename T>
void expect_same_everywhere(const testing_workflow::Reads<T>& r, const T& want) {
  ASSERT_TRUE(r.text.has_value()) << r.text.error().text();
  EXPECT_EQ(*r.text, want);
  EXPECT_EQ(r.buffered, want);
  EXPECT_EQ(r.tree, want);
}

TEST(WaitStateRequest, RequiredKeysOnlyLeaveEveryTriStateAbsent) {
  expect_same_everywhere(read_all<WaitStateRequest>(kRequiredOnly), pause());
  EXPECT_EQ(write_text(pause()), kRequiredOnly);
}

TEST(WaitStateRequest, EveryKeyInAnyOrderWithExtraKeysReadsTheSame) {
  WaitStateRequest full = review();
  full.normalized_timeout_duration_ms = OptionalField<std::int64_t>::present(0);
  full.channel_name = Opt::null();
  full.channel_required = OptionalField<bool>::present(true);
  full.channel_fallback = OptionalField<OpaqueDocument>::null();
  full.normalized_max_wait_duration_ms = OptionalField<std::int64_t>::present(-1);
  full.reason = Opt::present("");
  full.interaction = OptionalField<OpaqueDocument>::present({"i", {255, 0}});
  full.generation = -1;
  const std::string written = write_text(full);
  expect_same_everywhere(read_all<WaitStateRequest>(written), full);
  // Reversed key order, with an unknown key first, in the middle and last.
  const std::string shuffled =
      R"({"note":{"x":[1,[2]]},"intentDigest":"d","cancellationPolicy":{"mediaType":"p","content":[]},)"
      R"("completionContract":{"mediaType":"c","content":[1]},"interaction":{"mediaType":"i","content":[255,0]},)"
      R"("reason":"","normalizedMaxWaitDurationMs":-1,"channelFallback":null,"channelRequired":true,)"
      R"("channelName":null,"note2":null,"normalizedTimeoutDurationMs":0,"envelopeTarget":"env",)"
      R"("statusTarget":"st","decisionTarget":"dec","reviewId":"rev","resultTarget":"out",)"
      R"("waitKind":"REVIEW","generation":-1,"activationId":"a","nodeId":"n","stateRequestId":"srq",)"
      R"("schemaVersion":"1.0.0","note":0})";
  expect_same_everywhere(read_all<WaitStateRequest>(shuffled), full);
  // The array form in declaration order.
  const std::string array =
      R"(["1.0.0","srq","n","a",-1,"REVIEW","out","rev","dec","st","env",0,null,true,null,-1,"",)"
      R"(["i",[255,0]],["c",[1]],["p",[]],"d"])";
  expect_same_everywhere(read_all<WaitStateRequest>(array), full);
  // Only the declared keys are written back, in declaration order.
  EXPECT_EQ(write_text(*read_text<WaitStateRequest>(shuffled)), written);
}

// Absent, null and a value stay three different states, through reading and writing.
TEST(WaitStateRequest, TriStatesStayDistinct) {
  const std::string base(kRequiredOnly.substr(0, kRequiredOnly.size() - 1));
  struct Case {
    std::string_view name;
    std::string extra;
    std::function<bool(const WaitStateRequest&)> holds;
  };
  const Case cases[] = {
      {"review id missing", "", [](const auto& r) { return r.review_id.is_absent(); }},
      {"review id null", R"(,"reviewId":null)",
       [](const auto& r) { return r.review_id.is_null(); }},
      {"review id empty text", R"(,"reviewId":"")",
       [](const auto& r) { return r.review_id == Opt::present(""); }},
      {"channel required missing", "",
       [](const auto& r) { return r.channel_required.is_absent(); }},
      {"channel required null", R"(,"channelRequired":null)",
       [](const auto& r) { return r.channel_required.is_null(); }},
      {"channel required false", R"(,"channelRequired":false)",
       [](const auto& r) { return r.channel_required == OptionalField<bool>::present(false); }},
      {"interaction null", R"(,"interaction":null)",
       [](const auto& r) { return r.interaction.is_null(); }},
      {"timeout null", R"(,"normalizedTimeoutDurationMs":null)",
       [](const auto& r) { return r.normalized_timeout_duration_ms.is_null(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = base + c.extra + "}";
    const auto r = read_all<WaitStateRequest>(text);
    ASSERT_TRUE(r.text.has_value()) << r.text.error().text();
    EXPECT_TRUE(c.holds(*r.text));
    EXPECT_EQ(r.buffered, *r.text);
    EXPECT_EQ(r.tree, *r.text);
    const auto again = read_text<WaitStateRequest>(write_text(*r.text));
    EXPECT_EQ(again, *r.text);
    EXPECT_TRUE(c.holds(*again));
  }
  WaitStateRequest absent = pause();
  WaitStateRequest null = pause();
  null.reason = Opt::null();
  EXPECT_NE(absent, null);
}

TEST(WaitStateRequest, ReaderRefusalsInAllModes) {
  const std::string base(kRequiredOnly.substr(0, kRequiredOnly.size() - 1));
  // 21 array elements; `first(n)` keeps the first n.
  const std::string elements[] = {R"("1.0.0")", R"("srq")", R"("n")", R"("a")",       "2",
                                  R"("PAUSE")", R"("out")", "null",   "null",         "null",
                                  "null",       "null",     "null",   "null",         "null",
                                  "null",       "null",     "null",   R"(["c",[1]])", R"(["p",[]])",
                                  R"("d")"};
  const auto first = [&](std::size_t n) {
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) {
      out += (i ? "," : "") + (i < 21 ? elements[i] : std::string("0"));
    }
    return out + "]";
  };
  struct Case {
    std::string_view name;
    std::string text;
    std::string from_text;  // message and position
    std::string from_buffered;
    std::string from_tree;
  };
  const std::string short21 = " expected struct WaitStateRequest with 21 elements";
  const Case cases[] = {
      {"lacks node id and generation",
       R"({"schemaVersion":"1","stateRequestId":"s","activationId":"a"})",
       "missing field `nodeId` at line 1 column 61", "missing field `nodeId`",
       "missing field `nodeId`"},
      {"lacks generation, wait kind and digest",
       R"({"schemaVersion":"1","stateRequestId":"s","nodeId":"n","activationId":"a","resultTarget":"t",)"
       R"("completionContract":["c",[]],"cancellationPolicy":["p",[]]})",
       "missing field `generation` at line 1 column 153", "missing field `generation`",
       "missing field `generation`"},
      {"reason twice, both null", base + R"(,"reason":null,"reason" :null})",
       "duplicate field `reason` at line 1 column 282", "duplicate field `reason`", ""},
      {"null completion contract", R"({"completionContract":null})",
       "invalid type: null, expected struct OpaqueDocument at line 1 column 26",
       "invalid type: null, expected struct OpaqueDocument",
       "invalid type: null, expected struct OpaqueDocument"},
      {"interaction as empty object", R"({"interaction":{}})",
       "missing field `mediaType` at line 1 column 17", "missing field `mediaType`",
       "missing field `mediaType`"},
      {"timeout as fraction", R"({"normalizedTimeoutDurationMs":1.5})",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 34",
       "invalid type: floating point `1.5`, expected i64",
       "invalid type: floating point `1.5`, expected i64"},
      {"generation as digits text", R"({"generation":"12"})",
       "invalid type: string \"12\", expected i64 at line 1 column 18",
       "invalid type: string \"12\", expected i64", "invalid type: string \"12\", expected i64"},
      {"channel required as text", R"({"channelRequired":"true"})",
       "invalid type: string \"true\", expected a boolean at line 1 column 25",
       "invalid type: string \"true\", expected a boolean",
       "invalid type: string \"true\", expected a boolean"},
      {"required text null", R"({"resultTarget":null})",
       "invalid type: null, expected a string at line 1 column 20",
       "invalid type: null, expected a string", "invalid type: null, expected a string"},
      {"number", "5",
       "invalid type: integer `5`, expected struct WaitStateRequest at line 1 column 1",
       "invalid type: integer `5`, expected struct WaitStateRequest",
       "invalid type: integer `5`, expected struct WaitStateRequest"},
      {"empty array", "[]", "invalid length 0," + short21 + " at line 1 column 2",
       "invalid length 0," + short21, "invalid length 0," + short21},
      {"three elements", first(3), "invalid length 3," + short21 + " at line 1 column 19",
       "invalid length 3," + short21, "invalid length 3," + short21},
      {"five elements", first(5), "invalid length 5," + short21 + " at line 1 column 25",
       "invalid length 5," + short21, "invalid length 5," + short21},
      {"seven elements", first(7), "invalid length 18," + short21 + " at line 1 column 39",
       "invalid length 18," + short21, "invalid length 18," + short21},
      {"ten elements", first(10), "invalid length 18," + short21 + " at line 1 column 54",
       "invalid length 18," + short21, "invalid length 18," + short21},
      {"eighteen elements", first(18), "invalid length 18," + short21 + " at line 1 column 94",
       "invalid length 18," + short21, "invalid length 18," + short21},
      {"nineteen elements", first(19), "invalid length 19," + short21 + " at line 1 column 104",
       "invalid length 19," + short21, "invalid length 19," + short21},
      {"twenty elements", first(20), "invalid length 20," + short21 + " at line 1 column 113",
       "invalid length 20," + short21, "invalid length 20," + short21},
      {"twenty-two elements", first(22), "trailing characters at line 1 column 118",
       "invalid length 22, expected 21 elements in sequence",
       "invalid length 22, expected fewer elements in array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = read_all<WaitStateRequest>(c.text);
    ASSERT_FALSE(r.text.has_value());
    EXPECT_EQ(r.text.error().text(), c.from_text);
    ASSERT_FALSE(r.buffered.has_value());
    EXPECT_EQ(r.buffered.error().text(), c.from_buffered);
    if (!c.from_tree.empty()) {
      ASSERT_FALSE(r.tree.has_value());
      EXPECT_EQ(r.tree.error().text(), c.from_tree);
    }
  }
  // A full array of 21 elements reads; its null elements give null tri-states.
  const auto full = read_text<WaitStateRequest>(first(21));
  ASSERT_TRUE(full.has_value()) << full.error().text();
  EXPECT_TRUE(full->review_id.is_null());
  EXPECT_TRUE(full->interaction.is_null());
  EXPECT_EQ(full->intent_digest, "d");
}

TEST(WaitStateRequest, WireCheckTakesTheFirstBrokenRule) {
  using E = ProtocolValidationError;
  using I64 = OptionalField<std::int64_t>;
  using Doc = OptionalField<OpaqueDocument>;
  struct Case {
    std::string_view name;
    WaitStateRequest request;
    std::function<void(WaitStateRequest&)> change;
    std::optional<E> refusal;
  };
  const Case cases[] = {
      {"pause without tri-states", pause(), [](auto&) {}, std::nullopt},
      {"pause with zero timeout, null reason and null interaction", pause(),
       [](auto& r) {
         r.normalized_timeout_duration_ms = I64::present(0);
         r.reason = Opt::null();
         r.interaction = Doc::null();
       },
       std::nullopt},
      {"review", review(),
       [](auto& r) {
         r.interaction = Doc::present({"i", {}});
       },
       std::nullopt},
      {"channel without maximum wait", channel(), [](auto&) {}, std::nullopt},
      {"channel with maximum wait and timeout", channel(),
       [](auto& r) {
         r.normalized_max_wait_duration_ms = I64::present(0);
         r.normalized_timeout_duration_ms = I64::present(5);
         r.reason = Opt::present("why");
       },
       std::nullopt},
      {"empty result target", pause(), [](auto& r) { r.result_target.clear(); }, std::nullopt},
      {"schema 1.0", pause(), [](auto& r) { r.schema_version = "1.0"; },
       E::UnsupportedStateRequestSchemaVersion},
      {"schema with blank, empty node", pause(),
       [](auto& r) {
         r.schema_version = "1.0.0 ";
         r.node_id.clear();
       },
       E::UnsupportedStateRequestSchemaVersion},
      {"empty node and negative timeout", pause(),
       [](auto& r) {
         r.node_id.clear();
         r.normalized_timeout_duration_ms = I64::present(-1);
       },
       E::EmptyProtocolIdentity},
      {"empty state request id", pause(), [](auto& r) { r.state_request_id.clear(); },
       E::EmptyProtocolIdentity},
      {"empty activation id", pause(), [](auto& r) { r.activation_id.clear(); },
       E::EmptyProtocolIdentity},
      {"empty intent digest", pause(), [](auto& r) { r.intent_digest.clear(); },
       E::EmptyProtocolIdentity},
      {"null timeout", pause(), [](auto& r) { r.normalized_timeout_duration_ms = I64::null(); },
       E::NegativeNormalizedTimeout},
      {"timeout -1", pause(), [](auto& r) { r.normalized_timeout_duration_ms = I64::present(-1); },
       E::NegativeNormalizedTimeout},
      {"pause with maximum wait -5", pause(),
       [](auto& r) { r.normalized_max_wait_duration_ms = I64::present(-5); },
       E::NegativeNormalizedTimeout},
      {"channel with null maximum wait", channel(),
       [](auto& r) { r.normalized_max_wait_duration_ms = I64::null(); },
       E::NegativeNormalizedTimeout},
      {"channel with null interaction", channel(), [](auto& r) { r.interaction = Doc::null(); },
       E::MisplacedInteractionPolicy},
      {"lower-case pause with interaction", pause(),
       [](auto& r) {
         r.wait_kind = "pause";
         r.interaction = Doc::present({"i", {}});
       },
       E::MisplacedInteractionPolicy},
      {"lower-case pause alone", pause(), [](auto& r) { r.wait_kind = "pause"; }, std::nullopt},
      {"empty wait kind alone", pause(), [](auto& r) { r.wait_kind.clear(); }, std::nullopt},
      {"review without envelope target", review(), [](auto& r) { r.envelope_target = Opt(); },
       E::InvalidReviewWait},
      {"review with null review id", review(), [](auto& r) { r.review_id = Opt::null(); },
       E::InvalidReviewWait},
      {"pause with null decision target", pause(), [](auto& r) { r.decision_target = Opt::null(); },
       E::InvalidReviewWait},
      {"channel with review id", channel(), [](auto& r) { r.review_id = Opt::present("r"); },
       E::InvalidReviewWait},
      {"review with empty status target and a channel name", review(),
       [](auto& r) {
         r.status_target = Opt::present("");
         r.channel_name = Opt::present("c");
       },
       E::InvalidChannelWait},
      {"review with empty status target", review(),
       [](auto& r) { r.status_target = Opt::present(""); }, E::InvalidReviewWait},
      {"review with empty review id", review(), [](auto& r) { r.review_id = Opt::present(""); },
       E::InvalidReviewWait},
      {"channel with null required flag", channel(),
       [](auto& r) { r.channel_required = OptionalField<bool>::null(); }, E::InvalidChannelWait},
      {"channel without fallback", channel(), [](auto& r) { r.channel_fallback = Doc(); },
       E::InvalidChannelWait},
      {"channel with empty name", channel(), [](auto& r) { r.channel_name = Opt::present(""); },
       E::InvalidChannelWait},
      {"pause with maximum wait 1000", pause(),
       [](auto& r) { r.normalized_max_wait_duration_ms = I64::present(1000); },
       E::InvalidChannelWait},
      {"pause with null fallback", pause(), [](auto& r) { r.channel_fallback = Doc::null(); },
       E::InvalidChannelWait},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WaitStateRequest r = c.request;
    c.change(r);
    const WaitStateRequest before = r;
    const auto checked = r.validate_wire();
    EXPECT_EQ(r, before);
    if (c.refusal) {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error(), *c.refusal) << display(checked.error());
    } else {
      EXPECT_TRUE(checked.has_value()) << display(checked.error());
    }
  }
  // A null timeout reads without complaint and is written back as null.
  WaitStateRequest null_timeout = pause();
  null_timeout.normalized_timeout_duration_ms = I64::null();
  const std::string text = write_text(null_timeout);
  EXPECT_NE(text.find(R"("normalizedTimeoutDurationMs":null)"), std::string::npos);
  EXPECT_EQ(read_text<WaitStateRequest>(text), null_timeout);
}

TEST(WaitStateRequest, SeededMutationsNeverCrashAndFailCleanly) {
  WaitStateRequest full = channel();
  full.reason = Opt::null();
  full.normalized_timeout_duration_ms = OptionalField<std::int64_t>::present(-3);
  const std::string seeds[] = {
      write_text(full),
      write_text(review()),
      R"(["1.0.0","srq","n","a",2,"PAUSE","out",null,null,null,null,null,null,null,null,null,null,null,["c",[1]],["p",[]],"d"])",
  };
  testing_workflow::run_mutation_loop<WaitStateRequest>(seeds, 50204, 100000);
}

}  // namespace
}  // namespace workflow_protocol::model
