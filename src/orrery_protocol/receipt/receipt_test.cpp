#include "orrery_protocol/receipt/receipt.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orrery_protocol::receipt {
namespace {

using nlohmann::json;

TEST(ExecutionReceiptBuild, NonObjectInputGivesNullMembers) {
  for (const json& input : {json(nullptr), json::array({1}), json::object()}) {
    SCOPED_TRACE(input.dump());
    const auto r = ExecutionReceipt::build(input);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->size(), 21U);
    EXPECT_EQ((*r)["schema"], "orrery.execution-receipt.v1");
    EXPECT_TRUE((*r)["completedAt"].is_null());
  }
}

TEST(ExecutionReceiptBuild, CopiesAndRefusesSecrets) {
  struct Case {
    std::string name;
    json input;
    std::string message;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"typed copy", {{"transport", 5}, {"providerId", nullptr}, {"extra", "x"}}, ""},
      {"usage number", {{"actualUsage", {{"inputTokens", 12}}}}, ""},
      {"usage string",
       {{"actualUsage", {{"inputTokens", "12"}}}},
       "ExecutionReceipt may not carry a secret-shaped field: actualUsage.inputTokens"},
      {"credential purpose", {{"observedCost", {{"credentialPurpose", "billing"}}}}, ""},
      {"capital credential purpose",
       {{"observedCost", {{"CredentialPurpose", "billing"}}}},
       "ExecutionReceipt may not carry a secret-shaped field: observedCost.CredentialPurpose"},
      {"array index path",
       {{"actualUsage", {{"items", json::array({json::object(), {{"token", 1}}})}}}},
       "ExecutionReceipt may not carry a secret-shaped field: actualUsage.items.1.token"},
      {"first element",
       {{"actualUsage", {{"items", json::array({{{"token", "t"}}})}}}},
       "ExecutionReceipt may not carry a secret-shaped field: actualUsage.items.0.token"},
      {"first in table order wins",
       {{"observedCost", {{"apiKey", 1}}}, {"providerId", {{"password", 1}}}},
       "ExecutionReceipt may not carry a secret-shaped field: providerId.password"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = ExecutionReceipt::build(c.input);
    if (c.message.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().message;
      EXPECT_FALSE(r->contains("extra"));
      for (const auto& [key, value] : c.input.items()) {
        if (key != "extra") {
          EXPECT_EQ((*r)[key], value);
        }
      }
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, "RECEIPT_SECRET_FIELD");
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_TRUE(r.error().details->empty());
  }
}

TEST(SecretShapedField, Table) {
  struct Case {
    std::string name;
    json value;
    bool secret;
  };
  const std::vector<Case> cases = {
      {"tokenizer", "x", false},
      {"maxTokens", 5, false},
      {"maxTokens", "5", true},
      {"tokenCount", "x", true},
      {"tokenCount", 1, false},
      {"idToken", 1, true},
      {"token", 1, true},
      {"tokens", 1, false},
      {"tokens", "x", true},
      {"accessToken", nullptr, true},
      {"refresh_token", 0, true},
      {"x9Token", 1, false},
      {"JWTToken", 1, false},
      {"tokenHash", 1, true},
      {"myApiKey", 1, true},
      {"Bearer", 1, true},
      {"credentialPurpose", "x", false},
      {"inputTokens", 12, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.value.dump());
    EXPECT_EQ(secret_shaped_field(c.name, c.value), c.secret);
  }
}

TEST(SelectionPolicyProblem, Table) {
  const std::string tail =
      "\" is not in the closed vocabulary packet_pinned|leader_turn_pinned|latest_cost_guarded|"
      "exact_lock";
  const json five = 5;
  const json object = json::object();
  const json long_text = std::string(100, 'a');
  const json good = "exact_lock";
  const json null_value = nullptr;
  EXPECT_EQ(selection_policy_problem(&five), "ExecutionReceipt.selectionPolicy \"5" + tail);
  EXPECT_EQ(selection_policy_problem(&object),
            "ExecutionReceipt.selectionPolicy \"[object Object]" + tail);
  EXPECT_EQ(selection_policy_problem(&long_text),
            "ExecutionReceipt.selectionPolicy \"" + std::string(60, 'a') + tail);
  EXPECT_FALSE(selection_policy_problem(&good).has_value());
  EXPECT_FALSE(selection_policy_problem(&null_value).has_value());
  EXPECT_FALSE(selection_policy_problem(nullptr).has_value());
}

TEST(ExecutionReceiptProblem, StrictChecks) {
  const json full = {{"requestedCanonicalModelId", "c"},
                     {"requestedTransportId", "m1"},
                     {"resolvedProviderModelId", "m1"},
                     {"catalogRevision", "r"},
                     {"selectionPolicy", "packet_pinned"}};
  struct Case {
    std::string name;
    std::optional<json> receipt;
    bool strict;
    std::optional<std::string> problem;
  };
  json spaced = full;
  spaced["resolvedProviderModelId"] = " m1 ";
  json bad_policy = full;
  bad_policy["selectionPolicy"] = "guess";
  json blank_revision = full;
  blank_revision["catalogRevision"] = "  ";
  const std::vector<Case> cases = {
      {"absent strict", std::nullopt, true,
       "a strict catalog execution must carry an ExecutionReceipt"},
      {"string strict", json("x"), true,
       "a strict catalog execution must carry an ExecutionReceipt"},
      {"absent lax", std::nullopt, false, std::nullopt},
      {"array strict", json::array(), true,
       "ExecutionReceipt.requestedCanonicalModelId is required for a strict catalog execution"},
      {"full", full, true, std::nullopt},
      {"substitution", spaced, true,
       "provider resolved \" m1 \" for requested transport id \"m1\"; a silent model "
       "substitution is never accepted"},
      {"bad policy lax", bad_policy, false,
       "ExecutionReceipt.selectionPolicy \"guess\" is not in the closed vocabulary "
       "packet_pinned|leader_turn_pinned|latest_cost_guarded|exact_lock"},
      {"blank revision", blank_revision, true,
       "ExecutionReceipt.catalogRevision is required for a strict catalog execution"},
      {"blank revision lax", blank_revision, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(execution_receipt_problem(c.receipt ? &*c.receipt : nullptr, c.strict), c.problem);
  }
}

TEST(Refusal, WithKeepsDetailsSorted) {
  auto r = Refusal::make("X", "m").with("b", true).with("a", "text").with("c", json(3));
  r.with("a", std::string("again")).with("d", std::string_view("v"));
  EXPECT_EQ(r.details->dump(), R"({"a":"again","b":true,"c":3,"d":"v"})");
}

}  // namespace
}  // namespace orrery_protocol::receipt
