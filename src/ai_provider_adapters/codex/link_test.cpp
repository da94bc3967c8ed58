#include "ai_provider_adapters/codex/link.hpp"

#include <cmath>
#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace ai_provider_adapters::codex::link {
namespace {

using nlohmann::json;
using Probe = std::shared_ptr<int>;

TEST(CodexLink, RequestKeysComeFromTextsAndNonNegativeIntegersOnly) {
  struct Case {
    std::string_view name;
    json id;
    std::optional<RequestKey> key;
  };
  const Case cases[] = {
      {"number", 7, RequestKey{std::uint64_t{7}}},
      {"unsigned max", json(std::uint64_t{18446744073709551615ULL}),
       RequestKey{std::uint64_t{18446744073709551615ULL}}},
      {"zero", 0, RequestKey{std::uint64_t{0}}},
      {"text", "7", RequestKey{std::string("7")}},
      {"float", 7.0, std::nullopt},
      {"negative", -1, std::nullopt},
      {"null", nullptr, std::nullopt},
      {"bool", true, std::nullopt},
      {"object", json::object(), std::nullopt},
      {"array", json::array({7}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RequestKey::from_value(c.id), c.key);
  }
  EXPECT_NE(RequestKey{std::uint64_t{7}}, RequestKey{std::string("7")});
}

TEST(CodexLink, WaitersAreFoundOnceByTheirKey) {
  SessionLink<Probe> link;
  EXPECT_EQ(link.take_id(), 1u);
  EXPECT_EQ(link.take_id(), 2u);
  EXPECT_EQ(link.take_id(), 3u);

  link.begin(7, std::make_shared<int>(7));
  for (const json& miss :
       {json("7"), json(7.0), json(-1), json(nullptr), json(true), json::object(), json(8)}) {
    SCOPED_TRACE(miss.dump());
    EXPECT_FALSE(link.take_value(miss));
  }
  EXPECT_EQ(link.pending_count(), 1u);
  auto found = link.take_value(7);
  ASSERT_TRUE(found);
  EXPECT_EQ(**found, 7);
  EXPECT_FALSE(link.take_value(7));  // taken already
  EXPECT_EQ(link.pending_count(), 0u);

  // A second registration under one id releases the first waiter.
  auto first = std::make_shared<int>(1);
  std::weak_ptr<int> first_seen = first;
  link.begin(9, std::move(first));
  link.begin(9, std::make_shared<int>(2));
  EXPECT_TRUE(first_seen.expired());
  EXPECT_EQ(**link.take_value(9), 2);
}

TEST(CodexLink, DrainEmptiesTheTable) {
  SessionLink<Probe> link;
  EXPECT_TRUE(link.drain().empty());
  link.begin(1, std::make_shared<int>(1));
  link.begin(2, std::make_shared<int>(2));
  EXPECT_EQ(link.drain().size(), 2u);
  EXPECT_FALSE(link.take_value(1));
  EXPECT_FALSE(link.take_value(2));
  EXPECT_TRUE(link.drain().empty());
}

TEST(CodexLink, ScopeTextsAndTheInterruptArmedOncePerTurn) {
  TurnScope scope;
  EXPECT_FALSE(scope.thread_text());
  scope.bind_thread(ProtocolId::from_number(5));
  EXPECT_FALSE(scope.thread_text());
  ASSERT_TRUE(scope.thread_id());
  EXPECT_EQ(scope.thread_id()->kind, ProtocolId::Kind::Number);
  scope.set_thread_text("thr");
  EXPECT_EQ(scope.thread_text(), "thr");

  // A thread but no turn: ids missing, and the flag stays armed.
  EXPECT_TRUE(std::holds_alternative<IdsMissing>(scope.arm_interrupt()));
  EXPECT_TRUE(std::holds_alternative<AlreadyArmed>(scope.arm_interrupt()));

  scope.disarm_interrupt();
  scope.set_turn_text("turn-1");
  const ArmResult armed = scope.arm_interrupt();
  ASSERT_TRUE(std::holds_alternative<ArmedIds>(armed));
  EXPECT_EQ(std::get<ArmedIds>(armed).thread, "thr");
  EXPECT_EQ(std::get<ArmedIds>(armed).turn, "turn-1");
  EXPECT_TRUE(std::holds_alternative<AlreadyArmed>(scope.arm_interrupt()));

  scope.set_turn_text(std::nullopt);
  EXPECT_FALSE(scope.turn_id());
}

TEST(CodexLink, ResumeBindsOnlyAnEqualIdentifier) {
  const ProtocolId requested = ProtocolId::from_text("1");
  struct Case {
    std::string_view name;
    ProtocolId requested;
    std::optional<ProtocolId> returned;
    bool bound;
  };
  const Case cases[] = {
      {"none returned", requested, std::nullopt, true},
      {"same text", requested, ProtocolId::from_text("1"), true},
      {"other text", requested, ProtocolId::from_text("2"), false},
      {"number vs text", requested, ProtocolId::from_number(1), false},
      {"zero equals minus zero", ProtocolId::from_number(0.0), ProtocolId::from_number(-0.0), true},
      {"nan", ProtocolId::from_number(std::nan("")), ProtocolId::from_number(std::nan("")), false},
      {"nulls", ProtocolId::null(), ProtocolId::null(), true},
      {"booleans", ProtocolId::from_bool(true), ProtocolId::from_bool(false), false},
      {"other kind", ProtocolId::other("[1]"), ProtocolId::other("[1]"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = resolve_resume(c.requested, c.returned);
    EXPECT_EQ(std::holds_alternative<ProtocolId>(result), c.bound);
    if (const auto* mismatch = std::get_if<ResumeMismatch>(&result)) {
      EXPECT_EQ(mismatch->returned.text, c.returned->text);
      EXPECT_EQ(mismatch->requested.text, c.requested.text);
    }
  }
  const auto bound = resolve_resume(requested, ProtocolId::from_text("1"));
  EXPECT_EQ(std::get<ProtocolId>(bound).text, "1");
}

TEST(CodexLink, CloseTurnAcceptsExactStatusesOnly) {
  for (std::string_view status : {"completed", "failed", "canceled", "cancelled", "interrupted"}) {
    SCOPED_TRACE(status);
    const auto closed = TurnScope::close_turn(std::string(status));
    ASSERT_TRUE(std::holds_alternative<TurnClosed>(closed));
    EXPECT_EQ(std::get<TurnClosed>(closed).status, status);
  }
  for (std::string_view status : {"Completed", "", "inProgress"}) {
    SCOPED_TRACE(status);
    const auto unknown = TurnScope::close_turn(std::string(status));
    ASSERT_TRUE(std::holds_alternative<TurnStatusUnknown>(unknown));
    EXPECT_EQ(std::get<TurnStatusUnknown>(unknown).status, status);
  }
  EXPECT_TRUE(std::holds_alternative<TurnStatusMissing>(TurnScope::close_turn(std::nullopt)));
}

}  // namespace
}  // namespace ai_provider_adapters::codex::link
