#include "region_gate/error.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace region_gate::error {
namespace {

using json = nlohmann::json;
using verdict::Verdict;
using verdict::VerdictKind;

Verdict verdict_of(VerdictKind kind, std::optional<std::string> country) {
  Verdict v;
  v.kind = kind;
  v.country = std::move(country);
  v.reason = "not_on_allowlist";
  v.list_version = "2026-10-06.1";
  return v;
}

TEST(RefusalBrainRegion, WordsBlockedAndEveryOtherVerdict) {
  const std::string blocked_cn =
      "This Derod's network is in CN, where Anthropic/OpenAI do not offer service. Model "
      "requests from this Derod are stopped.";
  const std::string blocked_unknown =
      "This Derod's network is in an unsupported region, where Anthropic/OpenAI do not offer "
      "service. Model requests from this Derod are stopped.";
  const std::string unverified =
      "This Derod's network region could not be verified, so model requests are paused.";
  struct Case {
    std::string_view name;
    Verdict verdict;
    RefusalCode code;
    std::string message;
  };
  const Case cases[] = {
      {"blocked", verdict_of(VerdictKind::Blocked, "CN"), RefusalCode::BrainRegionBlocked,
       blocked_cn},
      {"blocked without country", verdict_of(VerdictKind::Blocked, std::nullopt),
       RefusalCode::BrainRegionBlocked, blocked_unknown},
      {"blocked with empty country", verdict_of(VerdictKind::Blocked, ""),
       RefusalCode::BrainRegionBlocked, blocked_unknown},
      {"unverified", verdict_of(VerdictKind::Unverified, std::nullopt),
       RefusalCode::BrainRegionUnverified, unverified},
      {"allowed", verdict_of(VerdictKind::Allowed, "US"), RefusalCode::BrainRegionUnverified,
       unverified},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Refusal r = brain_region(c.verdict);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.reason, "not_on_allowlist");
    const json doc = r.to_json();
    EXPECT_EQ(doc["brainRegion"], c.verdict.public_form().to_json());
    EXPECT_EQ(doc["status"], 403);
    EXPECT_EQ(doc["retryable"], false);
  }
  EXPECT_EQ(brain_region(verdict_of(VerdictKind::Blocked, "CN")).to_json()["code"],
            "BRAIN_REGION_BLOCKED");
  EXPECT_EQ(brain_region(verdict_of(VerdictKind::Allowed, "US")).to_json()["code"],
            "BRAIN_REGION_UNVERIFIED");
}

TEST(RefusalAccess, MapsDecisionCodesAndMessages) {
  auto decision = [](policy::AccessCode code, std::optional<std::string> message) {
    policy::AccessDecision d;
    d.code = code;
    d.message = std::move(message);
    d.family = "openai";
    return d;
  };
  struct Case {
    std::string_view name;
    policy::AccessDecision decision;
    std::string_view code;
    std::string_view message;
  };
  const Case cases[] = {
      {"blocked", decision(policy::AccessCode::AiDirectRegionBlocked, "m1"),
       "AI_DIRECT_REGION_BLOCKED", "m1"},
      {"us required", decision(policy::AccessCode::AiBrainUsRequired, "m2"), "AI_BRAIN_US_REQUIRED",
       "m2"},
      {"unverified", decision(policy::AccessCode::AiRegionUnverified, "m3"), "AI_REGION_UNVERIFIED",
       "m3"},
      {"admitted", decision(policy::AccessCode::RegionAdmitted, ""), "AI_REGION_UNVERIFIED",
       "Orrery AI admission denied"},
      {"not restricted", decision(policy::AccessCode::NotRestrictedByRegion, std::nullopt),
       "AI_REGION_UNVERIFIED", "Orrery AI admission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Refusal r = access(c.decision);
    EXPECT_EQ(r.family, "openai");
    EXPECT_FALSE(r.reason.has_value());
    const json doc = r.to_json();
    EXPECT_EQ(doc["code"], c.code);
    EXPECT_EQ(doc["message"], c.message);
    EXPECT_EQ(doc["retryable"], nullptr);
    EXPECT_EQ(doc["beforeSpawn"], true);
    EXPECT_EQ(doc["sideEffectsStarted"], false);
    EXPECT_EQ(doc["statusCode"], 403);
  }
}

TEST(RefusalJson, HasExactlyTheNineKeysInOrder) {
  Refusal route = route_unknown("no route for " + std::string("x"), "endpoint_not_https");
  route.family = "anthropic";
  const std::vector<Refusal> refusals = {
      brain_region(verdict_of(VerdictKind::Blocked, "CN")),
      access(policy::AccessDecision{}),
      egress("egress refused", "proxy_unobservable"),
      route,
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.message);
    std::vector<std::string> keys;
    const json doc = r.to_json();
    for (const auto& [key, value] : doc.items()) {
      keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"beforeSpawn", "beforeSubmit", "brainRegion", "code",
                                              "message", "retryable", "sideEffectsStarted",
                                              "status", "statusCode"}));
  }
  EXPECT_EQ(egress("egress refused", "proxy_unobservable").to_json().dump(),
            R"({"beforeSpawn":null,"beforeSubmit":true,"brainRegion":null,)"
            R"("code":"PROVIDER_EGRESS_REFUSED","message":"egress refused","retryable":null,)"
            R"("sideEffectsStarted":null,"status":null,"statusCode":null})");
  EXPECT_EQ(route.to_json().dump(),
            R"({"beforeSpawn":true,"beforeSubmit":true,"brainRegion":null,)"
            R"("code":"AI_ROUTE_UNKNOWN","message":"no route for x","retryable":false,)"
            R"("sideEffectsStarted":false,"status":403,"statusCode":403})");
  EXPECT_EQ(route.reason, "endpoint_not_https");
}

}  // namespace
}  // namespace region_gate::error
