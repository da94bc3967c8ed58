#include "region_gate/access.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/async_run.hpp"
#include "testing/fake_clock.hpp"
#include "testing/fake_egress_source.hpp"
#include "testing/fake_host_observer.hpp"
#include "testing/temp_dir.hpp"

namespace region_gate::access {
namespace {

namespace asio = boost::asio;
using json = nlohmann::json;
using launch::LaunchAdmission;
using launch::LaunchRequest;
using orrery_testing::FakeEgressSource;
using orrery_testing::FakeHostObserver;
using policy::EgressRoute;

constexpr std::string_view kProxy = "http://127.0.0.1:3128";
constexpr std::string_view kSocks = "socks5://127.0.0.1:1080";

// One launch and what admission must answer, with what it may have asked on the way.
struct Case {
  std::string_view name;
  LaunchRequest request;
  // A refusal: code, message and reason (none: no reason).
  std::optional<std::string> code;
  std::string message;
  std::optional<std::string> reason;
  // An admission: decisions made, family, Kimi-official flag and whether the route's verdict
  // came with it.
  std::size_t decisions = 0;
  std::optional<std::string> family;
  bool kimi_official = false;
  bool brain_region = false;
  // Lookups of the region sources and host observations made.
  std::size_t lookups = 0;
  std::size_t observations = 0;
  // The host country seen (direct, then through the proxy); an empty text fails.
  std::string direct_country = "US";
  std::string proxy_country = "US";
  // The region sources' answers, in call order (then US).
  std::vector<std::string> egress = {};
};

LaunchRequest req(std::string provider,
                  std::optional<std::string> endpoint = std::nullopt,
                  bool api = false,
                  bool brain = false) {
  LaunchRequest r;
  r.provider = std::move(provider);
  r.endpoint = std::move(endpoint);
  r.api = api;
  r.brain = brain;
  return r;
}

LaunchRequest with(LaunchRequest r, std::function<void(LaunchRequest&)> change) {
  change(r);
  return r;
}

const std::string kUnverifiedHost(policy::kAiRegionUnverifiedMessage);

std::vector<Case> cases() {
  const std::string region_unverified =
      "This Derod's network region could not be verified, so model requests are paused.";
  return {
      {.name = "blank provider before the endpoint is looked at",
       .request = req("  \t", "   ", true, true),
       .code = "AI_ROUTE_UNKNOWN",
       .message = "A launch without a provider cannot be admitted",
       .reason = "provider_missing"},
      {.name = "API launch with a blank endpoint",
       .request = req("openai", " ", true, true),
       .code = "AI_ROUTE_UNKNOWN",
       .message = "An API launch must name the final endpoint it will write to",
       .reason = "endpoint_missing"},
      {.name = "non-API launch without an endpoint goes on",
       .request = req("codex"),
       .decisions = 1,
       .family = "openai",
       .observations = 1},
      {.name = "Derod launch with a valid redirect",
       .request = with(req("openai", "https://api.openai.com/v1", true, true),
                       [](LaunchRequest& r) { r.redirects = {"https://api.openai.com/v2"}; }),
       .code = "PROVIDER_EGRESS_REFUSED",
       .message = "Provider redirects are refused; credentials were not forwarded",
       .reason = "redirect"},
      {.name = "non-Derod redirect is checked and passes",
       .request = with(req("openai", "https://api.openai.com/v1", true),
                       [](LaunchRequest& r) { r.redirects = {"https://api.openai.com/v2"}; }),
       .decisions = 1,
       .family = "openai",
       .observations = 1},
      {.name = "non-Derod redirect to plain http",
       .request = with(req("openai", "https://api.openai.com/v1", true),
                       [](LaunchRequest& r) { r.redirects = {"http://example.com/"}; }),
       .code = "PROVIDER_EGRESS_REFUSED",
       .message = "Provider endpoints require HTTPS (plain HTTP only to this machine's loopback)",
       .reason = "endpoint_not_https"},
      {.name = "Derod https to localhost",
       .request = req("openai", "https://localhost/v1", true, true),
       .code = "PROVIDER_EGRESS_REFUSED",
       .message = "Remote provider destination resolves to a non-public address",
       .reason = "endpoint_not_public"},
      {.name = "Derod https to a .localhost name",
       .request = req("openai", "https://api.LOCALHOST/v1", true, true),
       .code = "PROVIDER_EGRESS_REFUSED",
       .message = "Remote provider destination resolves to a non-public address",
       .reason = "endpoint_not_public"},
      {.name = "Derod http to loopback",
       .request = req("openai", "http://127.0.0.1:8080/v1", true, true),
       .code = "PROVIDER_EGRESS_REFUSED",
       .message = "Provider endpoints require HTTPS (plain HTTP only to this machine's loopback)",
       .reason = "endpoint_not_https"},
      {.name = "non-Derod http to loopback",
       .request = req("openai", "http://127.0.0.1:8080/v1", true),
       .decisions = 1,
       .family = "openai",
       .observations = 1},
      {.name = "non-Derod http to [::1]",
       .request = req("openai", "http://[::1]:8080/v1", true),
       .decisions = 1,
       .family = "openai",
       .observations = 1},
      {.name = "Derod https to a private IPv4 literal",
       .request = req("openai", "https://10.1.2.3/v1", true, true),
       .code = "PROVIDER_EGRESS_REFUSED",
       .message = "Remote provider destination resolves to a non-public address",
       .reason = "endpoint_not_public"},
      {.name = "Derod https to a unique-local IPv6 literal",
       .request = req("openai", "https://[fd00::1]/v1", true, true),
       .code = "PROVIDER_EGRESS_REFUSED",
       .message = "Remote provider destination resolves to a non-public address",
       .reason = "endpoint_not_public"},
      {.name = "non-Derod https to a private IPv4 literal",
       .request = req("openai", "https://10.1.2.3/v1", true),
       .decisions = 1,
       .family = "openai",
       .observations = 1},
      {.name = "Derod endpoint with a fragment",
       .request = req("openai", "https://api.openai.com/v1#part", true, true),
       .code = "PROVIDER_EGRESS_REFUSED",
       .message = "Remote provider endpoints require an HTTPS URL without embedded credentials",
       .reason = "endpoint_fragment"},
      {.name = "credentials in the endpoint",
       .request = req("openai", "https://user@api.openai.com/v1", true),
       .code = "PROVIDER_EGRESS_REFUSED",
       .message = "Remote provider endpoints require an HTTPS URL without embedded credentials",
       .reason = "endpoint_credentials"},
      {.name = "endpoint that is no URL",
       .request = req("openai", "api.openai.com/v1", true),
       .code = "PROVIDER_EGRESS_REFUSED",
       .message = "Provider endpoint is not a valid URL",
       .reason = "endpoint_unparseable"},
      {.name = "another scheme",
       .request = req("openai", "wss://api.openai.com/v1", true),
       .code = "PROVIDER_EGRESS_REFUSED",
       .message = "Provider endpoints require HTTPS (plain HTTP only to this machine's loopback)",
       .reason = "endpoint_not_https"},
      {.name = "unclassified CLI",
       .request = req(" aider "),
       .code = "AI_ROUTE_UNKNOWN",
       .message = "The native CLI \"aider\" has no known provider family, so its destination "
                  "region cannot be admitted",
       .reason = "cli_unclassified"},
      {.name = "unclassified CLI with a classifying identifier",
       .request = with(req("aider"), [](LaunchRequest& r) { r.cli = "claude-personal-cli"; }),
       .decisions = 1,
       .family = "anthropic",
       .observations = 1},
      {.name = "Kimi CLI needs no family", .request = req("kimi")},
      {.name = "Kimi Derod API to the official endpoint skips the gate",
       .request = with(req("kimi", "https://api.moonshot.cn/v1", true, true),
                       [](LaunchRequest& r) { r.model = "kimi-k2"; }),
       .kimi_official = true},
      {.name = "Kimi Derod API elsewhere goes through the gate",
       .request = req("kimi", "https://kimi.example.test/v1", true, true),
       .brain_region = true,
       .lookups = 1},
      {.name = "Derod codex CLI behind an HTTPS_PROXY checks both routes",
       .request = with(req("codex", std::nullopt, false, true),
                       [](LaunchRequest& r) {
                         r.env = {{"HTTPS_PROXY", std::string(kProxy)}};
                       }),
       .decisions = 2,
       .family = "openai",
       .brain_region = true,
       .lookups = 2,
       .observations = 2},
      {.name = "Derod behind a SOCKS proxy is unobservable and fetches nothing",
       .request = with(req("codex", std::nullopt, false, true),
                       [](LaunchRequest& r) {
                         r.env = {{"ALL_PROXY", std::string(kSocks)}};
                       }),
       .code = "BRAIN_REGION_UNVERIFIED",
       .message = region_unverified,
       .reason = "proxy_unobservable"},
      {.name = "Derod whose region is blocked",
       .request = req("openai", "https://api.openai.com/v1", true, true),
       .code = "BRAIN_REGION_BLOCKED",
       .message = "This Derod's network is in KP, where Anthropic/OpenAI do not offer service. "
                  "Model requests from this Derod are stopped.",
       .reason = "not_on_allowlist",
       .lookups = 1,
       .egress = {"KP"}},
      {.name = "Derod behind a proxy whose direct network is blocked",
       .request = with(req("codex", std::nullopt, false, true),
                       [](LaunchRequest& r) {
                         r.env = {{"HTTPS_PROXY", std::string(kProxy)}};
                       }),
       .code = "BRAIN_REGION_BLOCKED",
       .message = "This Derod's network is in KP, where Anthropic/OpenAI do not offer service. "
                  "Model requests from this Derod are stopped.",
       .reason = "direct_origin",
       .lookups = 2,
       .egress = {"US", "KP"}},
      {.name = "non-Derod on a verified non-US host",
       .request = req("codex"),
       .decisions = 1,
       .family = "openai",
       .observations = 1,
       .direct_country = "DE"},
      {.name = "Derod on a verified non-US host",
       .request = req("codex", std::nullopt, false, true),
       .code = "AI_BRAIN_US_REQUIRED",
       .message = "This remote Derod must run on a verified US host.",
       .lookups = 1,
       .observations = 1,
       .direct_country = "DE"},
      {.name = "host observation failed",
       .request = req("codex"),
       .code = "AI_REGION_UNVERIFIED",
       .message = kUnverifiedHost,
       .observations = 1,
       .direct_country = ""},
      {.name = "Derod whose proxy egress is not a US host",
       .request = with(req("codex", std::nullopt, false, true),
                       [](LaunchRequest& r) {
                         r.env = {{"HTTPS_PROXY", std::string(kProxy)}};
                       }),
       .code = "AI_BRAIN_US_REQUIRED",
       .message = "This remote Derod must run on a verified US host.",
       .reason = "proxy_egress",
       .lookups = 2,
       .observations = 2,
       .proxy_country = "DE"},
      {.name = "non-Derod behind a SOCKS proxy decides on an empty observation",
       .request = with(req("codex"),
                       [](LaunchRequest& r) {
                         r.env = {{"ALL_PROXY", std::string(kSocks)}};
                       }),
       .code = "AI_REGION_UNVERIFIED",
       .message = kUnverifiedHost,
       .reason = "proxy_unobservable",
       .observations = 1},
  };
}

class AuthorityFixture : public ::testing::Test {
protected:
  std::shared_ptr<AiAccessAuthority> make(const Case& c) {
    source_ = std::make_shared<FakeEgressSource>();
    for (const std::string& country : c.egress) {
      source_->push(FakeEgressSource::answer(country, "203.0.113.9"));
    }
    observer_ = std::make_shared<FakeHostObserver>();
    auto answer = [](const std::string& country) -> FakeHostObserver::Answer {
      if (country.empty()) {
        return std::unexpected(std::string("observation failed"));
      }
      return FakeHostObserver::verified(country);
    };
    observer_->answer(policy::EgressRoute{}, answer(c.direct_country));
    observer_->answer(policy::EgressRoute::from_proxy(std::string(kProxy)), answer(c.proxy_country));
    gate::GateHooks hooks;
    hooks.clock = clock_;
    hooks.fingerprint = [] { return std::string("fp"); };
    return AiAccessAuthority::create(
        observer_, gate::BrainRegionGate::create({source_}, gate::GateConfig::defaults(), hooks));
  }

  asio::io_context io_;
  std::shared_ptr<orrery_testing::FakeClock> clock_ = std::make_shared<orrery_testing::FakeClock>();
  std::shared_ptr<FakeEgressSource> source_;
  std::shared_ptr<FakeHostObserver> observer_;
};

TEST_F(AuthorityFixture, AdmissionTable) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    auto authority = make(c);
    auto result = orrery_testing::run_awaitable(io_, authority->assert_launch(c.request));
    if (c.code) {
      ASSERT_FALSE(result.has_value());
      const error::Refusal& r = result.error();
      EXPECT_EQ(error::refusal_code_text(r.code), *c.code);
      EXPECT_EQ(r.message, c.message);
      EXPECT_EQ(r.reason, c.reason);
      EXPECT_TRUE(r.before_submit);
    } else {
      ASSERT_TRUE(result.has_value()) << result.error().message;
      const LaunchAdmission& a = *result;
      EXPECT_EQ(a.decisions.size(), c.decisions);
      for (const auto& d : a.decisions) {
        EXPECT_TRUE(d.allowed);
      }
      EXPECT_EQ(a.family, c.family);
      EXPECT_EQ(a.kimi_official, c.kimi_official);
      EXPECT_EQ(a.brain_region.has_value(), c.brain_region);
    }
    EXPECT_EQ(source_->calls(), c.lookups);
    EXPECT_EQ(observer_->calls(), c.observations);
  }
}

TEST_F(AuthorityFixture, ProxyRouteAndDefaultOrigin) {
  Case c{.name = "codex behind a proxy"};
  auto authority = make(c);
  LaunchRequest r = req("codex", std::nullopt, false, true);
  r.env = {{"HTTPS_PROXY", std::string(kProxy)}, {"NO_PROXY", "api.anthropic.com"}};
  auto admitted = orrery_testing::run_awaitable(io_, authority->assert_launch(r));
  ASSERT_TRUE(admitted.has_value()) << admitted.error().message;
  EXPECT_EQ(admitted->route.proxy, kProxy) << "OpenAI's origin is not on NO_PROXY";
  EXPECT_EQ(admitted->brain_region->verdict, verdict::VerdictKind::Allowed);
  const auto contexts = source_->contexts();
  ASSERT_EQ(contexts.size(), 2u);
  EXPECT_EQ(contexts[0].route.proxy, kProxy);
  EXPECT_FALSE(contexts[1].route.proxy.has_value());
  const auto asked = observer_->asked();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_FALSE(asked[0].proxy.has_value());
  EXPECT_EQ(asked[1].proxy, kProxy);

  // The same proxy for Anthropic's origin is bypassed by NO_PROXY: the direct route.
  r.provider = "claude";
  auto direct = orrery_testing::run_awaitable(io_, authority->assert_launch(r));
  ASSERT_TRUE(direct.has_value()) << direct.error().message;
  EXPECT_FALSE(direct->route.proxy.has_value());
  EXPECT_EQ(direct->decisions.size(), 1u);

  EXPECT_EQ(launch::default_api_origin(std::nullopt, false, {}), std::nullopt);
  EXPECT_EQ(launch::default_api_origin("multi-provider", true, {}), "https://api.moonshot.cn/");
  EXPECT_EQ(launch::default_api_origin("xai", true, {}), "https://api.x.ai/");
  EXPECT_EQ(launch::default_api_origin("google", false, {}),
            "https://generativelanguage.googleapis.com/");
}

TEST_F(AuthorityFixture, UnobservableRefusalCarriesTheRouteVerdictAndNineKeys) {
  Case c{.name = "socks"};
  auto authority = make(c);
  LaunchRequest r = req("openai", "https://api.openai.com/v1", true, true);
  r.env = {{"HTTPS_PROXY", std::string(kSocks)}};
  auto refused = orrery_testing::run_awaitable(io_, authority->assert_launch(r));
  ASSERT_FALSE(refused.has_value());
  const json doc = refused.error().to_json();
  std::vector<std::string> keys;
  for (const auto& [key, value] : doc.items()) {
    keys.push_back(key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"beforeSpawn", "beforeSubmit", "brainRegion", "code",
                                            "message", "retryable", "sideEffectsStarted", "status",
                                            "statusCode"}));
  EXPECT_EQ(doc["code"], "BRAIN_REGION_UNVERIFIED");
  EXPECT_EQ(doc["brainRegion"]["reason"], "not_checked");
  EXPECT_EQ(doc["beforeSubmit"], true);
  EXPECT_EQ(source_->calls(), 0u);
  EXPECT_EQ(observer_->calls(), 0u);
}

TEST_F(AuthorityFixture, ProviderRegionRefusalReachesEveryRouteGate) {
  Case c{.name = "gates"};
  auto authority = make(c);
  LaunchRequest r = req("codex", std::nullopt, false, true);
  r.env = {{"HTTPS_PROXY", std::string(kProxy)}};
  ASSERT_TRUE(orrery_testing::run_awaitable(io_, authority->assert_launch(r)).has_value());
  auto routed = authority->gate_for_route(policy::EgressRoute::from_proxy(std::string(kProxy)));
  EXPECT_EQ(routed, authority->gate_for_route(policy::EgressRoute::from_proxy(std::string(kProxy))));
  EXPECT_EQ(authority->gate_for_route(policy::EgressRoute{}), authority->default_gate());

  EXPECT_FALSE(authority->observe_provider_error(json{{"message", "overloaded"}}));
  EXPECT_EQ(routed->verdict().kind, verdict::VerdictKind::Allowed);

  EXPECT_TRUE(authority->observe_provider_error(json{{"body", "Not Available In Your Country"}}));
  EXPECT_EQ(authority->default_gate()->verdict().reason, "provider_refusal");
  EXPECT_EQ(routed->verdict().reason, "provider_refusal");
  auto refused = orrery_testing::run_awaitable(io_, authority->assert_launch(r));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, error::RefusalCode::BrainRegionBlocked);
  EXPECT_EQ(refused.error().reason, "provider_refusal");
}

// The production gate and authority wire the host's real fingerprint, the system clock and the
// state file together: a verdict saved on this machine's network moments ago admits a Derod
// launch with no region lookup and no host observation (nothing here may reach the network).
TEST(ProductionWiring, SavedVerdictOnThisNetworkAdmitsWithoutAnyRequest) {
  orrery_testing::TempDir dir;
  const auto path = dir.path() / "var" / "brain-region.json";
  asio::io_context io;
  {
    // The writer differs from the production gate only in its source.
    gate::GateConfig config = gate::GateConfig::defaults();
    config.state_path = path;
    auto writer = gate::BrainRegionGate::create({std::make_shared<FakeEgressSource>()}, config,
                                                gate::GateHooks::defaults());
    ASSERT_EQ(orrery_testing::run_awaitable(io, writer->check("start")).kind,
              verdict::VerdictKind::Allowed);
  }
  bool endpoint_asked = false;
  auto gate = gate::production_gate(path, EgressRoute{}, [&endpoint_asked] {
    endpoint_asked = true;
    return std::optional<std::string>("https://cloud.example.test");
  });
  EXPECT_EQ(gate->config().state_path, path);
  EXPECT_FALSE(gate->route().proxy.has_value());
  EXPECT_EQ(gate->due(), std::nullopt) << "the saved verdict is trusted on this network";

  auto authority = production_authority(gate);
  EXPECT_EQ(authority->default_gate(), gate);
  LaunchRequest r = req("kimi", std::nullopt, false, true);
  auto admitted = orrery_testing::run_awaitable(io, authority->assert_launch(r));
  ASSERT_TRUE(admitted.has_value()) << admitted.error().message;
  ASSERT_TRUE(admitted->brain_region.has_value());
  EXPECT_EQ(admitted->brain_region->verdict, verdict::VerdictKind::Allowed);
  EXPECT_TRUE(admitted->decisions.empty());
  EXPECT_FALSE(endpoint_asked) << "no check ran";
}

}  // namespace
}  // namespace region_gate::access
