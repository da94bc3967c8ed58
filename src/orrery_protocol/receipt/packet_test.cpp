#include "orrery_protocol/receipt/packet.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orrery_protocol::receipt::packet {
namespace {

using nlohmann::json;

TEST(StrictCatalogRequested, Table) {
  struct Case {
    std::string name;
    json packet;
    bool strict;
  };
  const std::vector<Case> cases = {
      {"scope false top true",
       {{"executionOptions", {{"strictCatalogExecution", false}}},
        {"strictCatalogExecution", true}},
       true},
      {"options true", {{"executionOptions", {{"strictCatalogExecution", true}}}}, true},
      {"scope true", {{"scope", {{"strictCatalogExecution", true}}}}, true},
      {"string true", {{"strictCatalogExecution", "true"}}, false},
      {"number one", {{"strictCatalogExecution", 1}}, false},
      {"not an object", json::array({1}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(strict_catalog_requested(&c.packet), c.strict);
  }
  EXPECT_FALSE(strict_catalog_requested(nullptr));
}

TEST(PacketSelection, PolicyAndReason) {
  const json blanks = {{"scope", {{"selectionPolicy", "   "}}}};
  const auto s1 = packet_selection(&blanks, std::string(kStrictSelectionReason));
  EXPECT_EQ(s1.policy, "packet_pinned");
  EXPECT_EQ(s1.reason, "the instruction packet pinned an exact canonical model");
  const json exact = {{"selectionPolicy", " exact_lock "}, {"selectionReason", " why "}};
  const auto s2 = packet_selection(&exact, std::nullopt);
  EXPECT_EQ(s2.policy, "exact_lock");
  EXPECT_EQ(s2.reason, "why");
  EXPECT_FALSE(packet_selection(nullptr, std::nullopt).reason.has_value());
}

TEST(PacketCapacityAuthority, Table) {
  struct Case {
    std::string name;
    json packet;
    std::string revision;  // dump, empty: absent
    std::optional<std::string> policy;
    std::optional<std::string> decision;
  };
  const std::vector<Case> cases = {
      {"float kept", {{"executionOptions", {{"capacityPolicyRevision", 7.0}}}}, "7.0", {}, {}},
      {"fraction skipped",
       {{"executionOptions", {{"capacityPolicyRevision", 7.5}}}, {"capacityPolicyRevision", 3}},
       "3",
       {},
       {}},
      {"string never", {{"capacityPolicyRevision", "7"}}, "", {}, {}},
      {"zero options use scope",
       {{"executionOptions", 0}, {"scope", {{"capacityPolicyId", " p "}}}},
       "",
       "p",
       {}},
      {"empty options object skip scope",
       {{"executionOptions", json::object()},
        {"scope", {{"capacityPolicyId", "s"}}},
        {"executionClaim", {{"capacityPolicyId", "c"}, {"capacityDecisionId", "d"}}}},
       "",
       "c",
       "d"},
      {"blank skipped",
       {{"capacityDecisionId", "  "}, {"executionClaim", {{"capacityDecisionId", "d2"}}}},
       "",
       {},
       "d2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto a = packet_capacity_authority(&c.packet);
    EXPECT_EQ(a.policy_revision ? a.policy_revision->get().dump() : "", c.revision);
    EXPECT_EQ(a.policy_id, c.policy);
    EXPECT_EQ(a.decision_id, c.decision);
  }
  const json text = "x";
  EXPECT_FALSE(packet_capacity_authority(&text).policy_id.has_value());
}

catalog::CatalogResolution resolution(std::string requested) {
  catalog::CatalogResolution r;
  r.requested_canonical_model_id = "c";
  r.requested_transport_id = std::move(requested);
  r.transport = "cli";
  r.catalog_transport_key = "openai_cli";
  r.catalog_revision = "rev";
  r.catalog_revision_digest = "sha256:x";
  return r;
}

TEST(Settle, Outcomes) {
  struct Case {
    std::string name;
    std::optional<json> reported;
    std::string requested;
    std::string code;  // empty: accepted
    std::string message;
  };
  const std::vector<Case> cases = {
      {"absent", std::nullopt, "m1", "PROVIDER_MODEL_UNVERIFIED",
       "the executor reported no model for requested transport id \"m1\"; refusing an "
       "unverifiable result"},
      {"empty", json(""), "m1", "PROVIDER_MODEL_UNVERIFIED", ""},
      {"number", json(42), "m1", "PROVIDER_MODEL_MALFORMED",
       "the executor reported a malformed model for requested transport id \"m1\" (expected a "
       "string, got number); refusing a result whose model it cannot name"},
      {"too long", json(std::string(129, 'a')), "m1", "PROVIDER_MODEL_MALFORMED",
       "the executor reported a malformed model for requested transport id \"m1\" (129 characters "
       "exceeds the 128-character bound); refusing a result whose model it cannot name"},
      {"mismatch", json("vendor:m1"), "m1", "PROVIDER_MODEL_MISMATCH",
       "the executor resolved a different model than requested transport id \"m1\" "
       "(reportedLength=9, colons=1, relation=colon-affix); refusing the result"},
      {"empty requested", json("m1"), "", "PROVIDER_MODEL_MISMATCH", ""},
      {"accepted", json("m1"), "m1", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = settle(resolution(c.requested), c.reported ? &*c.reported : nullptr);
    if (c.code.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().message;
      EXPECT_EQ(*r, c.reported->get<std::string>());
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message, c.message);
    }
    if (c.code == "PROVIDER_MODEL_MISMATCH") {
      EXPECT_EQ(r.error().details->size(), 4U);
      EXPECT_EQ(r.error().message.find("vendor"), std::string::npos);
    }
  }
  const json number = 42;
  EXPECT_EQ(settle(resolution("m1"), &number).error().details->dump(), R"({"requested":"m1"})");
  const json other = "m2";
  EXPECT_EQ(settle(resolution(""), &other).error().details->at("relation"), "other");
}

TEST(BuildExecutionReceipt, AssemblesFromResolutionAndFacts) {
  auto r = resolution("m1");
  r.provider_id = json("openai");
  const json facts = {{"resolvedProviderModelId", "m1"},
                      {"selectionPolicy", "packet_pinned"},
                      {"capacityPolicyId", "  cap  "},
                      {"capacityDecisionId", " "},
                      {"capacityPolicyRevision", 2.5},
                      {"laneOrdinal", 3},
                      {"ignored", 1}};
  const auto receipt = build_execution_receipt(&r, facts);
  ASSERT_TRUE(receipt.has_value()) << receipt.error().message;
  EXPECT_EQ((*receipt)["transport"], "openai_cli");
  EXPECT_EQ((*receipt)["providerId"], "openai");
  EXPECT_EQ((*receipt)["capacityPolicyId"], "cap");
  EXPECT_TRUE((*receipt)["capacityDecisionId"].is_null());
  EXPECT_TRUE((*receipt)["capacityPolicyRevision"].is_null());
  EXPECT_EQ((*receipt)["laneOrdinal"], 3);
  EXPECT_FALSE(receipt->contains("ignored"));

  json value = r.to_value();
  value["catalogTransportKey"] = nullptr;
  EXPECT_EQ((*build_execution_receipt_from_value(&value, json::object()))["transport"], "cli");
  const auto empty = build_execution_receipt(nullptr, json(nullptr));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE((*empty)["requestedTransportId"].is_null());

  const json secret_facts = {{"actualUsage", {{"sessionToken", 1}}}};
  const auto refused = build_execution_receipt(&r, secret_facts);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "RECEIPT_SECRET_FIELD");
}

TEST(StrictCompletionReceiptProblem, OnlyForStrictPackets) {
  const json strict = {{"strictCatalogExecution", true}};
  const json lax = json::object();
  EXPECT_EQ(strict_completion_receipt_problem(&strict, nullptr),
            "a strict catalog execution must carry an ExecutionReceipt");
  EXPECT_FALSE(strict_completion_receipt_problem(&lax, nullptr).has_value());
}

TEST(BeforeInvoke, SetsDetails) {
  const auto r = before_invoke("CATALOG_UNREADABLE", "m");
  EXPECT_EQ(r.code, "CATALOG_UNREADABLE");
  EXPECT_EQ(r.details->dump(), R"({"beforeSubmit":true,"sideEffectsStarted":false})");
}

}  // namespace
}  // namespace orrery_protocol::receipt::packet
