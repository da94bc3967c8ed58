#include "region_gate/policy/ai_access.hpp"

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace region_gate::policy {
namespace {

using std::nullopt;

TEST(RestrictedAiFamily, ReadsNameThenModelAndEndpointThenMultiProvider) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> model;
    std::optional<std::string_view> endpoint;
    std::optional<std::string_view> family;
  };
  const Case cases[] = {
      {"/usr/local/bin/Claude", nullopt, nullopt, "anthropic"},
      {"C:\\Tools\\codex.exe", nullopt, nullopt, "openai"},
      {"cli.exe", nullopt, nullopt, "anthropic"},
      {"cli", nullopt, nullopt, "anthropic"},
      {" CLI ", nullopt, nullopt, "anthropic"},
      {".exe", nullopt, nullopt, nullopt},
      {"qwen", "gpt-4o", nullopt, "openai"},
      {"qwen", "o3", nullopt, "openai"},
      {"qwen", "solo3", nullopt, nullopt},
      {"copilot", nullopt, nullopt, "multi-provider"},
      {"opencode", "claude-sonnet", nullopt, "anthropic"},
      {"myclaude", nullopt, nullopt, nullopt},
      {"myclaude", nullopt, "https://api.anthropic.com/v1", "anthropic"},
      {"tool", nullopt, "https://x.openai.azure.com/", "openai"},
      {"tool", "Gemini-2.5", nullopt, "google"},
      {"tool", nullopt, "https://generativelanguage.googleapis.com/v1", "google"},
      {"tool", nullopt, "https://api.x.ai/v1", "xai"},
      {"tool", "grok-4", nullopt, "xai"},
      {"codex-cli", nullopt, nullopt, "openai"},
      {"gpt.4", nullopt, nullopt, "openai"},
      {"grok:beta", nullopt, nullopt, "xai"},
      {"codexcli", nullopt, nullopt, nullopt},
      {"gpt_4", nullopt, nullopt, nullopt},
      {"agy", nullopt, nullopt, "google"},
      {"cursor-agent", "claude-4", nullopt, "anthropic"},
      {"cursor-agent", nullopt, nullopt, "multi-provider"},
      {"kimi", "k2", "https://api.moonshot.ai/v1", nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + std::string(c.model.value_or("-")));
    EXPECT_EQ(restricted_ai_family(c.name, c.model, c.endpoint), c.family);
  }
}

TEST(FamilyWord, NeedsASeparatorAndNoLineBreakAfterTheWord) {
  struct Case {
    std::string_view s;
    bool matches;
  };
  const Case cases[] = {
      {"codex", true},
      {"codex-cli", true},
      {"codex.", true},
      {"codex:x:y", true},
      {"codexcli", false},
      {"codex_cli", false},
      {"codex-a\nb", false},
      {"codex-a\rb", false},
      {"codex-a\xE2\x80\xA8", false},
      {"codex-a\xE2\x80\xA9", false},
      {"xcodex", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.s);
    EXPECT_EQ(family_word(c.s, kOpenaiWords), c.matches);
  }
}

TEST(OpenaiModelMarker, MarksAtWordStartsOnly) {
  for (std::string_view text : {"o3-mini", "o1", "(o4)", "model gpt-4", "x/o3", "o3 ", "é o1"}) {
    EXPECT_TRUE(openai_model_marker(text)) << text;
  }
  for (std::string_view text : {"o30", "go1", "o3_x", "gpt4", "o2", "chatgpt-4", "o", ""}) {
    EXPECT_FALSE(openai_model_marker(text)) << text;
  }
}

TEST(KimiProvider, KnowsKimiAndMoonshotNames) {
  for (std::string_view name : {"Kimi-CLI", "moonshot_v1", "kimi2", "KIMI", " kimi ", "kimi:x"}) {
    EXPECT_TRUE(kimi_provider(name)) << name;
  }
  for (std::string_view name : {"kimichat", "moonshots", "my-kimi", ""}) {
    EXPECT_FALSE(kimi_provider(name)) << name;
  }
}

TEST(KimiOfficialEndpoint, NeedsPlainHttpsToAnOfficialDomain) {
  struct Case {
    std::string_view url;
    bool official;
  };
  const Case cases[] = {
      {"https://api.moonshot.cn/v1", true},       {"https://api.moonshot.ai/v1", true},
      {"https://api.kimi.com/coding/v1", true},   {"https://kimi.com", true},
      {"https://API.KIMI.COM:443/x", true},       {"http://api.kimi.com/", false},
      {"https://api.kimi.com:8443/", false},      {"https://user@api.kimi.com/", false},
      {"https://:pw@api.kimi.com/", false},       {"https://evilkimi.com/", false},
      {"https://api.kimi.com.evil.test/", false}, {"api.kimi.com", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(kimi_official_endpoint(c.url), c.official);
  }
}

TEST(AiAccessDecision, AdmitsOnlyVerifiedAllowedHosts) {
  const auto& list = allowlist::Allowlist::bundled();
  struct Case {
    std::string_view name;
    std::string_view provider;
    HostObservation observation;
    bool brain;
    AccessCode code;
  };
  const Case cases[] = {
      {"unrestricted", "qwen", {}, false, AccessCode::NotRestrictedByRegion},
      {"unverified with country",
       "claude",
       {"US", nullopt, false},
       false,
       AccessCode::AiRegionUnverified},
      {"lower-case country",
       "claude",
       {"us", nullopt, true},
       false,
       AccessCode::AiRegionUnverified},
      {"XX", "claude", {"XX", nullopt, true}, false, AccessCode::AiRegionUnverified},
      {"T1", "claude", {"T1", nullopt, true}, false, AccessCode::AiRegionUnverified},
      {"no country", "claude", {nullopt, nullopt, true}, false, AccessCode::AiRegionUnverified},
      {"not listed", "codex", {"CN", nullopt, true}, false, AccessCode::AiDirectRegionBlocked},
      {"pseudo code not XX or T1 is blocked",
       "codex",
       {"ZZ", nullopt, true},
       false,
       AccessCode::AiDirectRegionBlocked},
      {"UA without region", "claude", {"UA", nullopt, true}, false, AccessCode::AiRegionUnverified},
      {"UA Crimea",
       "claude",
       {"UA", "Crimea Republic", true},
       false,
       AccessCode::AiDirectRegionBlocked},
      {"UA Lviv", "claude", {"UA", "Lviv", true}, false, AccessCode::RegionAdmitted},
      {"brain DE", "claude", {"DE", nullopt, true}, true, AccessCode::AiBrainUsRequired},
      {"brain US", "claude", {"US", nullopt, true}, true, AccessCode::RegionAdmitted},
      {"DE", "claude", {"DE", nullopt, true}, false, AccessCode::RegionAdmitted},
      {"brain UA Crimea blocked first",
       "claude",
       {"UA", "crimea", true},
       true,
       AccessCode::AiDirectRegionBlocked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AccessDecision d =
        ai_access_decision(c.provider, c.observation, c.brain, nullopt, nullopt, list);
    EXPECT_EQ(d.code, c.code);
    EXPECT_EQ(d.allowed,
              c.code == AccessCode::RegionAdmitted || c.code == AccessCode::NotRestrictedByRegion);
    if (c.code != AccessCode::NotRestrictedByRegion) {
      EXPECT_EQ(d.list_version, "2026-10-06.1");
      EXPECT_TRUE(d.family.has_value());
    }
  }
}

TEST(AccessDecisionJson, WritesTheTableOrderAndOmitsAbsentMembers) {
  const auto& list = allowlist::Allowlist::bundled();
  EXPECT_EQ(ai_access_decision("qwen", {}, false, nullopt, nullopt, list).to_json().dump(),
            R"({"allowed":true,"family":null,"code":"NOT_RESTRICTED_BY_REGION"})");
  EXPECT_EQ(ai_access_decision("codex", {"DE", nullopt, true}, false, nullopt, nullopt, list)
                .to_json()
                .dump(),
            R"({"allowed":true,"family":"openai","code":"REGION_ADMITTED","message":"",)"
            R"("listVersion":"2026-10-06.1"})");
  EXPECT_EQ(ai_access_decision("gemini", {"DE", nullopt, true}, true, nullopt, nullopt, list)
                .to_json()
                .dump(),
            R"({"allowed":false,"family":"google","code":"AI_BRAIN_US_REQUIRED",)"
            R"("message":"This remote Derod must run on a verified US host.",)"
            R"("listVersion":"2026-10-06.1"})");
  const AccessDecision unverified = ai_access_decision("grok", {}, false, nullopt, nullopt, list);
  EXPECT_EQ(unverified.message,
            "VPN/network address check found a problem: Orrery could not confirm this "
            "computer's network region (a VPN, proxy or WARP may hide it). Orrery stopped this "
            "AI before it ran. Turn off or switch the VPN or proxy and try again.");
  const AccessDecision blocked =
      ai_access_decision("grok", {"CN", nullopt, true}, false, nullopt, nullopt, list);
  EXPECT_EQ(blocked.message,
            "VPN/network address check found a problem: this computer's network address is in "
            "an unauthorized region for this AI provider. Orrery stopped this AI before it ran. "
            "Use a network in a supported region, or choose another provider.");
}

TEST(PublicProviderAddress, ExcludesReservedRanges) {
  struct Case {
    std::string_view text;
    bool is_public;
  };
  const Case cases[] = {
      {"100.63.255.255", true},
      {"100.128.0.1", true},
      {"100.64.0.1", false},
      {"172.32.0.1", true},
      {"172.31.0.1", false},
      {"172.15.255.255", true},
      {"8.8.8.8", true},
      {"10.0.0.5", false},
      {"192.168.1.2", false},
      {"127.0.0.1", false},
      {"0.1.2.3", false},
      {"169.254.1.1", false},
      {"192.0.0.8", false},
      {"192.0.2.1", false},
      {"192.88.99.1", false},
      {"198.19.255.255", false},
      {"198.20.0.1", true},
      {"198.51.100.1", false},
      {"203.0.113.7", false},
      {"224.0.0.1", false},
      {"255.255.255.255", false},
      {"223.255.255.255", true},
      {"2001:200::1", true},
      {"2001:1ff::1", false},
      {"2001::1", false},
      {"2001:db8::1", false},
      {"2001:DB9::1", true},
      {"2606:4700::1111", true},
      {"2002::1", false},
      {"3fff::1", false},
      {"3ffe::1", true},
      {"fd00::1", false},
      {"::ffff:8.8.8.8", false},
      {"::1", false},
      {"fe80::1", false},
      {"example.com", false},
      {"08.8.8.8", false},
      {"8.8.8", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(public_provider_address(c.text), c.is_public);
  }
}

TEST(BrainRegionGateApplies, ExemptsOnlyLoopbackControlPlanes) {
  struct Case {
    std::optional<std::string_view> url;
    bool applies;
  };
  const Case cases[] = {
      {nullopt, false},
      {"http://[::1]:8787/", false},
      {"http://127.1.2.3:9999/", false},
      {"http://localhost:8787", false},
      {"http://LOCALHOST/", false},
      {"http://api.localhost/", false},
      {"http://0.0.0.0:80/", false},
      {"http://10.0.0.5/", true},
      {"https://cloud.example.test/", true},
      {"cloud.example.test", false},
      {"mailto:x@y", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url.value_or("(none)"));
    EXPECT_EQ(brain_region_gate_applies(c.url), c.applies);
  }
}

}  // namespace
}  // namespace region_gate::policy
