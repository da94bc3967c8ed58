#include "orrery_protocol/wire/provider_link.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orrery_protocol::wire::provider_link {
namespace {

using nlohmann::json;

std::vector<std::uint64_t> seqs(const std::vector<UplinkMessage>& batch) {
  std::vector<std::uint64_t> out;
  for (const auto& m : batch) {
    out.push_back(m.seq);
  }
  return out;
}

TEST(LinkOutbox, NumbersBatchesAndAcknowledges) {
  LinkOutbox box;
  EXPECT_TRUE(box.batch().empty());
  EXPECT_EQ(box.heartbeat(), 0U);
  EXPECT_EQ(box.goodbye(), 1U);
  EXPECT_EQ(box.renew("a1"), 2U);
  for (int i = 3; i < 70; ++i) {
    box.heartbeat();
  }
  auto first = box.batch();
  ASSERT_EQ(first.size(), 64U);
  EXPECT_EQ(first.front().seq, 0U);
  EXPECT_EQ(first.back().seq, 63U);
  EXPECT_EQ(first[2].to_value().dump(),
            R"({"body":{"allocationId":"a1"},"kind":"brain.renew","seq":2})");
  box.acknowledge(-1);
  EXPECT_EQ(box.size(), 70U);
  box.acknowledge(63);
  EXPECT_EQ(seqs(box.batch()), (std::vector<std::uint64_t>{64, 65, 66, 67, 68, 69}));
  // Numbers are never reused after acknowledgement.
  box.acknowledge(1000);
  EXPECT_TRUE(box.empty());
  box.acknowledge(5);
  EXPECT_EQ(box.heartbeat(), 70U);
}

TEST(LinkOutbox, AcknowledgeStopsAtFirstHigherNumber) {
  LinkOutbox box;
  for (int i = 0; i < 9; ++i) {
    box.heartbeat();
  }
  box.acknowledge(2);  // queue now 3..8
  EXPECT_EQ(box.batch().front().seq, 3U);
  box.acknowledge(5);
  EXPECT_EQ(box.batch().front().seq, 6U);
}

TEST(LinkOutbox, HelloBody) {
  LinkOutbox box;
  box.hello(ProviderKind::BrainApi, "e1");
  box.heartbeat();
  const auto batch = box.batch();
  EXPECT_EQ(batch[0].to_value().dump(),
            R"({"body":{"linkEpoch":"e1","providerKind":"brain.api"},"kind":"hello","seq":0})");
  EXPECT_EQ(batch[1].body->dump(), "{}");
  EXPECT_EQ(wire_text(ProviderKind::Dezi), "hand");
  EXPECT_EQ(display_name(ProviderKind::BrainHosted), "BrainHosted");
}

TEST(UsageReceipt, WritesDeclaredOrderAndReadsDefaults) {
  auto r = UsageReceipt::make("r1", "a1", "main", "m", "cli");
  EXPECT_EQ(r.to_ordered().dump(),
            R"({"schema":"orrery.brain-usage-receipt.v1","receiptId":"r1","allocationId":"a1",)"
            R"("agentId":"main","parentAgentId":null,"model":"m","mode":"cli","inputTokens":null,)"
            R"("outputTokens":null,"cachedTokens":null,"executionMs":null,"platformRetry":false,)"
            R"("cliInternal":false,"subAgents":0})");
  r.call_id = "c1";
  r.input_tokens = 5;
  auto back = UsageReceipt::read(r.to_value());
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(back->call_id, "c1");
  EXPECT_EQ(back->input_tokens, 5U);
  auto minimal = UsageReceipt::read(json{{"schema", "x"},
                                         {"receiptId", "r"},
                                         {"allocationId", "a"},
                                         {"agentId", "g"},
                                         {"model", "m"},
                                         {"mode", "d"}});
  ASSERT_TRUE(minimal.has_value()) << minimal.error().message;
  EXPECT_FALSE(minimal->platform_retry);
  EXPECT_EQ(minimal->sub_agents, 0U);
  EXPECT_FALSE(minimal->execution_ms.has_value());
  auto missing = UsageReceipt::read(json{{"schema", "x"}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "missing field `receiptId`");
}

TEST(BrainAcquire, WritesOnlyWhatIsPresent) {
  BrainAcquire a{.request_id = "q", .role = "r", .run_id = "u", .node_id = "n", .attempt = 2};
  EXPECT_EQ(a.to_value().dump(),
            R"({"attempt":2,"nodeId":"n","requestId":"q","role":"r","runId":"u"})");
  a.models = {"m"};
  a.fan_out = FanOut{"g", 1, 3};
  a.device_seats = true;
  a.avoid_brain_worker_node_ids = {"w"};
  const auto v = a.to_value();
  EXPECT_EQ(v["fanOut"].dump(), R"({"branchIndex":1,"branches":3,"groupId":"g"})");
  EXPECT_TRUE(v["deviceSeats"].get<bool>());
  EXPECT_EQ(v["avoidBrainWorkerNodeIds"].size(), 1U);
}

json allocation_json() {
  return json{{"allocationId", "a1"}, {"brainWorkerNodeId", "w"},
              {"runId", "r"},         {"nodeId", "n"},
              {"attempt", 1},         {"role", "x"},
              {"model", "m"},         {"state", "granted"},
              {"tokenExpiresAt", "t"}};
}

TEST(Ack, ReadsAndFindsAllocation) {
  auto only_ok = Ack::read(json{{"ok", true}});
  ASSERT_TRUE(only_ok.has_value());
  EXPECT_FALSE(only_ok->seq.has_value());
  EXPECT_FALSE(only_ok->replay);
  EXPECT_FALSE(only_ok->result.has_value());
  EXPECT_FALSE(only_ok->allocation().has_value());

  auto no_ok = Ack::read(json{{"seq", 1}});
  ASSERT_FALSE(no_ok.has_value());
  EXPECT_EQ(no_ok.error().message, "missing field `ok`");

  auto array_form = Ack::read(json::array({3, true}));
  ASSERT_TRUE(array_form.has_value()) << array_form.error().message;
  EXPECT_EQ(array_form->seq, 3U);

  struct Case {
    std::string name;
    json result;
    bool found;
  };
  json no_expiry = allocation_json();
  no_expiry.erase("tokenExpiresAt");
  json huge_attempt = allocation_json();
  huge_attempt["attempt"] = 4294967296ULL;
  const std::vector<Case> cases = {
      {"result null", nullptr, false},
      {"allocation null", json{{"allocation", nullptr}}, false},
      {"no expiry", json{{"allocation", no_expiry}}, false},
      {"attempt too large", json{{"allocation", huge_attempt}}, false},
      {"granted", json{{"allocation", allocation_json()}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ack = Ack::read(json{{"ok", true}, {"result", c.result}});
    ASSERT_TRUE(ack.has_value());
    EXPECT_EQ(ack->allocation().has_value(), c.found);
  }
  auto granted = Ack::read(json{{"ok", true}, {"result", {{"allocation", allocation_json()}}}});
  const auto alloc = granted->allocation();
  ASSERT_TRUE(alloc.has_value());
  EXPECT_FALSE(alloc->token.has_value());
  EXPECT_FALSE(alloc->endpoint.has_value());
  EXPECT_EQ(alloc->policy_version, 0U);
}

TEST(UplinkResponse, ReadsAndRefuses) {
  const json good = {{"providerId", "p"},
                     {"lastSeq", 4},
                     {"acks", json::array({json{{"ok", true}, {"seq", 4}}})},
                     {"presence", "online"}};
  auto r = UplinkResponse::read(good);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->last_seq, 4);
  EXPECT_EQ(r->presence, Presence::Online);

  struct Case {
    std::string name;
    json patch_key;
    json patch_value;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"ack without ok", "acks", json::array({json{{"seq", 1}}}), "missing field `ok`"},
      {"unknown presence", "presence", "away",
       "unknown variant `away`, expected one of `online`, `suspect`, `offline`"},
      {"presence number", "presence", 3, "invalid type: integer `3`, expected string or map"},
      {"lastSeq too large", "lastSeq", 9223372036854775808ULL,
       "invalid value: integer `9223372036854775808`, expected i64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json doc = good;
    doc[c.patch_key.get<std::string>()] = c.patch_value;
    auto bad = UplinkResponse::read(doc);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message, c.message);
  }
  json no_presence = good;
  no_presence.erase("presence");
  EXPECT_EQ(UplinkResponse::read(no_presence).error().message, "missing field `presence`");
  json map_presence = good;
  map_presence["presence"] = json{{"suspect", nullptr}};
  EXPECT_EQ(UplinkResponse::read(map_presence)->presence, Presence::Suspect);
  EXPECT_EQ(UplinkResponse::read(json("x")).error().message,
            R"(invalid type: string "x", expected struct UplinkResponse)");
}

}  // namespace
}  // namespace orrery_protocol::wire::provider_link
