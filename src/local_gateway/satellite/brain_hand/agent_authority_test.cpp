#include <string>

#include <gtest/gtest.h>

#include "base/js/json.hpp"
#include "local_gateway/satellite/brain_hand/agent.hpp"
#include "local_gateway/satellite/brain_hand/seal.hpp"
#include "testing/js_value.hpp"

namespace local_gateway::satellite::brain_hand::agent {
namespace {

using base::js::JsObject;
using base::js::JsValue;
using js::PairFail;

constexpr std::string_view kAuthorization =
    R"({"schema":"orrery.hand-authorization.v1","grants":[{"capability":"extension","policy":"allow","extensions":[{"server":"s","kind":"mcp"}]}]})";
constexpr std::string_view kAuthorizationReordered =
    R"({"grants":[{"policy":"allow","capability":"extension","extensions":[{"kind":"mcp","server":"s"}]}],"schema":"orrery.hand-authorization.v1"})";

JsValue with(JsValue value, std::string_view key, std::optional<JsValue> member) {
  auto& object = *value.get_if<JsObject>();
  if (member) {
    object.set(key, *member);
  } else {
    object.remove(key);
  }
  return value;
}

std::vector<std::string> keys(const seal::Authority& authority) {
  std::vector<std::string> out;
  for (const auto& m : authority.members) {
    out.push_back(m.key);
  }
  return out;
}

TEST(PairingAuthority, EntriesCapabilitiesAndFormalForm) {
  const JsValue setup = orrery_testing::js_value(R"({"id":"bhs_a","brainWorkerNodeId":"wn_b","handDeviceId":"dev_h",
    "workspaceRoot":"/w","capabilities":["b",1,"a"]})");
  auto legacy = authority_for(setup, JsValue("pk"), JsValue("nonce"), JsValue("bhl_1"), JsValue(2),
                              "https://c.example");
  ASSERT_TRUE(legacy.has_value());
  EXPECT_EQ(
      keys(*legacy),
      (std::vector<std::string>{
          "schema", "setupId", "leaseId", "epoch", "tenantId", "accountId", "brainWorkerNodeId",
          "brainDeviceId", "handDeviceId", "workspaceRoot", "workspaceScope", "provenancePolicy",
          "capabilities", "taskId", "cloudOrigin", "handNonce", "handEphemeralPublicKey"}));
  EXPECT_EQ(legacy->get("capabilities"), orrery_testing::js_value(R"(["1","a","b"])"));
  EXPECT_FALSE(legacy->get("tenantId").has_value());  // kept, written as null
  EXPECT_NE(seal::canonical_authority(*legacy).find(R"("tenantId":null)"), std::string::npos);

  for (std::optional<JsValue> none :
       {std::optional<JsValue>(), std::optional<JsValue>(JsValue())}) {
    auto empty = authority_for(with(setup, "capabilities", none), std::nullopt, std::nullopt,
                               std::nullopt, std::nullopt, "o");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->get("capabilities"), orrery_testing::js_value("[]"));
  }
  auto text_caps = authority_for(with(setup, "capabilities", JsValue("read")), std::nullopt,
                                 std::nullopt, std::nullopt, std::nullopt, "o");
  ASSERT_FALSE(text_caps.has_value());
  EXPECT_EQ(text_caps.error(), PairFail::unsupported_case(std::string(kNotArraySetupCapabilities)));

  auto formal = authority_for(with(setup, "authorization", orrery_testing::js_value(kAuthorization)), std::nullopt,
                              std::nullopt, std::nullopt, std::nullopt, "o");
  ASSERT_TRUE(formal.has_value());
  EXPECT_EQ(formal->members.size(), 16U);
  EXPECT_EQ(formal->members.back().key, "authorization");
  EXPECT_FALSE(formal->has("capabilities"));
  EXPECT_FALSE(formal->has("workspaceScope"));
  // A null authorization is still a member; the binding check decides about it.
  EXPECT_FALSE(authority_for(with(setup, "authorization", JsValue()), std::nullopt, std::nullopt,
                             std::nullopt, std::nullopt, "o")
                   .has_value());
}

TEST(PairingAuthority, LeaseToSetupMatch) {
  const JsValue setup = orrery_testing::js_value(R"({"brainWorkerNodeId":"wn_b","handDeviceId":"dev_h","taskId":null,
    "workspaceRoot":"/w","capabilities":["read","write"]})");
  const JsValue lease =
      with(with(setup, "status", JsValue("active")), "capabilities", orrery_testing::js_value(R"(["write","read"])"));
  struct Case {
    std::string_view name;
    JsValue lease;
    JsValue setup;
    std::optional<bool> expected;  // none: Unsupported
  };
  const JsValue formal_setup =
      with(with(setup, "capabilities", std::nullopt), "authorization", orrery_testing::js_value(kAuthorization));
  const JsValue formal_lease = with(with(lease, "capabilities", std::nullopt), "authorization",
                                    orrery_testing::js_value(kAuthorizationReordered));
  const Case cases[] = {
      {"same grant, another order", lease, setup, true},
      {"revoked", with(lease, "status", JsValue("revoked")), setup, false},
      {"not an object", JsValue("active"), setup, false},
      {"other Task", with(lease, "taskId", JsValue("t")), setup, false},
      {"task null against absent", with(lease, "taskId", std::nullopt), setup, false},
      {"one capability more", with(lease, "capabilities", orrery_testing::js_value(R"(["read"])")), setup, false},
      {"scope differs", with(lease, "workspaceScope", orrery_testing::js_value("{}")), setup, false},
      {"no capabilities", with(lease, "capabilities", std::nullopt), setup, std::nullopt},
      {"formal, reordered", formal_lease, formal_setup, true},
      {"formal against legacy", formal_lease, setup, false},
  };
  for (const Case& c : cases) {
    auto matched = lease_matches_setup(c.lease, c.setup);
    if (!c.expected) {
      ASSERT_FALSE(matched.has_value()) << c.name;
      EXPECT_EQ(matched.error(), PairFail::unsupported_case(std::string(kNotArrayCapabilities)));
      continue;
    }
    ASSERT_TRUE(matched.has_value()) << c.name << ": " << matched.error().diagnostic();
    EXPECT_EQ(*matched, *c.expected) << c.name;
  }
}

TEST(PairingAuthority, RegionGateAppliesOffLoopbackOnly) {
  for (std::string_view origin : {"http://LOCALHOST:9", "http://a.localhost", "http://127.0.0.2:80",
                                  "http://[::1]:3", "http://0.0.0.0", "not a url"}) {
    EXPECT_FALSE(brain_region_gate_applies(origin)) << origin;
  }
  for (std::string_view origin : {"https://cloud.example", "https://10.0.0.1", "https://[::2]"}) {
    EXPECT_TRUE(brain_region_gate_applies(origin)) << origin;
  }
}

}  // namespace
}  // namespace local_gateway::satellite::brain_hand::agent
