#include "region_gate/events.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace region_gate::events {
namespace {

using json = nlohmann::json;

verdict::PublicVerdict blocked_cn() {
  verdict::Verdict v;
  v.kind = verdict::VerdictKind::Blocked;
  v.code = "BRAIN_REGION_BLOCKED";
  v.reason = "not_on_allowlist";
  v.country = "CN";
  v.list_version = "2026-10-06.1";
  return v.public_form();
}

TEST(GateEventJson, PlacesVerdictMembersBesideTheEventsOwn) {
  const std::string at = "2026-06-20T00:44:05.123Z";
  EXPECT_EQ(GateEvent::network_change(at).to_json().dump(),
            R"({"at":"2026-06-20T00:44:05.123Z","event":"network_change",)"
            R"("kind":"brain.region_admission"})");

  const json refused = GateEvent::request_refused(blocked_cn(), at).to_json();
  EXPECT_EQ(refused["event"], "request_refused");
  EXPECT_EQ(refused["kind"], "brain.region_admission");
  EXPECT_EQ(refused["at"], at);
  EXPECT_EQ(refused["verdict"], "blocked");
  EXPECT_EQ(refused["country"], "CN");
  EXPECT_EQ(refused["schema"], "orrery.brain-region.v1");
  EXPECT_FALSE(refused.contains("cause"));
  EXPECT_FALSE(refused.contains("from"));
  EXPECT_EQ(refused.size(), 3u + 11u);

  const json first = GateEvent::verdict_changed("start", std::nullopt, blocked_cn(), at).to_json();
  EXPECT_EQ(first["cause"], "start");
  EXPECT_EQ(first["from"], nullptr);
  EXPECT_EQ(first.size(), 5u + 11u);
  const json changed = GateEvent::verdict_changed("provider_refusal", verdict::VerdictKind::Allowed,
                                                  blocked_cn(), at)
                           .to_json();
  EXPECT_EQ(changed["from"], "allowed");
  EXPECT_EQ(changed["cause"], "provider_refusal");

  GateEvent bare;
  bare.event = "verdict_changed";
  bare.at = at;
  EXPECT_EQ(bare.to_json().dump(),
            R"({"at":"2026-06-20T00:44:05.123Z","cause":null,"event":"verdict_changed",)"
            R"("from":null,"kind":"brain.region_admission"})");
}

TEST(Listeners, NumbersRegistrationsAndCallsInOrder) {
  auto shared = std::make_shared<Listeners>();
  std::vector<std::string> calls;
  EXPECT_EQ(shared->on_event([&](const GateEvent& e) { calls.push_back("a:" + e.event); }), 1u);
  // A per-route gate holds the same list and continues its numbering.
  std::shared_ptr<Listeners> per_route = shared;
  EXPECT_EQ(per_route->on_event([&](const GateEvent& e) { calls.push_back("b:" + e.event); }), 2u);
  shared->emit(GateEvent::network_change("t"));
  EXPECT_EQ(calls, (std::vector<std::string>{"a:network_change", "b:network_change"}));
}

TEST(Listeners, ListenerRegisteredDuringEmitMissesThatEvent) {
  Listeners list;
  int late_calls = 0;
  int registrations = 0;
  list.on_event([&](const GateEvent&) {
    // Calling back into the list from a listener must not deadlock.
    if (registrations++ == 0) {
      list.on_event([&](const GateEvent&) { ++late_calls; });
    }
  });
  list.emit(GateEvent::network_change("t"));
  EXPECT_EQ(late_calls, 0);
  list.emit(GateEvent::network_change("t"));
  EXPECT_EQ(late_calls, 1);
}

TEST(Listeners, ConcurrentRegistrationsGetDistinctIds) {
  Listeners list;
  std::vector<std::uint64_t> ids(64);
  std::atomic<int> heard{0};
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      threads.emplace_back([&, i] {
        ids[i] = list.on_event([&](const GateEvent&) { ++heard; });
        list.emit(GateEvent::network_change("t"));
      });
    }
  }
  std::sort(ids.begin(), ids.end());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(ids[i], i + 1);
  }
  EXPECT_GE(heard.load(), 64);
}

}  // namespace
}  // namespace region_gate::events
