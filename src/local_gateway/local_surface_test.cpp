#include "local_gateway/local_surface.hpp"

#include <map>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "local_gateway/gateway.hpp"
#include "local_gateway/answers.hpp"
#include "testing/async_run.hpp"
#include "testing/fake_route_family.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace local_gateway::local_surface {
namespace {

namespace asio = boost::asio;
using orrery_testing::FakeRouteFamily;

constexpr std::string_view kUnported =
    R"({"error":"this route is served by the JS gateway; no upstream is configured for the native front door","servedBy":"local-gateway"})";

// The panel store as far as the surface uses it: a fixed page, or a fixed failure.
class ScriptedPanel final : public PanelGate {
public:
  explicit ScriptedPanel(bool readable) : readable_(readable) {}
  std::expected<std::string, PanelDenial> authorize(const http_server::Request&,
                                                    std::string_view,
                                                    std::string_view,
                                                    std::int64_t) override {
    return std::unexpected(PanelDenial::NoSession);
  }
  std::optional<std::string> redeem_ticket(std::string_view,
                                           std::string_view,
                                           std::int64_t) override {
    return std::nullopt;
  }
  std::string auth_required_html(std::string_view message) override { return std::string(message); }
  std::expected<PanelAsset, std::string> panel_asset() override {
    if (!readable_) {
      return std::unexpected(std::string("panel page missing"));
    }
    return PanelAsset{"<p>panel</p>", "sha256-d1"};
  }
  http_server::Response mint_ticket(std::string_view method,
                                    Credential credential,
                                    std::string_view host,
                                    std::int64_t) override {
    mints.push_back(fmt::format("{} {} {}", method, static_cast<int>(credential), host));
    return send(200, {{"ticket", "pnl_1"}});
  }
  asio::awaitable<http_server::Response> renew_panel_session(http_server::Request,
                                                             std::string,
                                                             std::int64_t) override {
    co_return unported();
  }
  std::vector<std::string> mints;

private:
  bool readable_;
};

class AnyBroker final : public NativeBroker {
public:
  bool verify(std::optional<std::string_view>) const override { return false; }
  std::expected<std::filesystem::path, std::string> publish(const std::filesystem::path&,
                                                            std::uint16_t,
                                                            const std::optional<std::string>&,
                                                            const std::string&) override {
    return std::unexpected(std::string("not here"));
  }
};

class FixedCapabilityLoop final : public CapabilityVerification {
public:
  nlohmann::json route_body() const override { return {{"loop", "running"}, {"ok", true}}; }
};

const std::map<LocalFamily, std::string> kFamilyNames = {
    {LocalFamily::Enable, "enable"},
    {LocalFamily::FirstRun, "firstRun"},
    {LocalFamily::AiProviders, "aiProviders"},
    {LocalFamily::SessionBroker, "sessionBroker"},
    {LocalFamily::Workspaces, "workspaces"},
    {LocalFamily::LocalReads, "localReads"},
    {LocalFamily::SharePreferences, "sharePreferences"},
    {LocalFamily::Fleet, "fleet"},
    {LocalFamily::HandAccess, "handAccess"},
    {LocalFamily::Pairing, "pairing"},
};

struct Fixture {
  explicit Fixture(bool on, bool panel_readable = true) : gateway(GatewayOptions{}) {
    if (!on) {
      return;
    }
    panel = std::make_shared<ScriptedPanel>(panel_readable);
    gateway.with_panel(panel)
        .with_native_broker(std::make_shared<AnyBroker>())
        .with_capability_verification(std::make_shared<FixedCapabilityLoop>());
    for (const auto& [family, name] : kFamilyNames) {
      auto fake = std::make_shared<FakeRouteFamily>(name);
      families.push_back(fake);
      gateway.with_family(family, fake);
    }
  }
  http_server::Response ask(std::string method,
                            std::string path,
                            Credential credential,
                            std::string query = {},
                            std::string body = {}) {
    http_server::Request request;
    request.method = std::move(method);
    request.target = path + (query.empty() ? "" : "?" + query);
    request.path = path;
    request.query = std::move(query);
    request.headers = {{"host", "127.0.0.1:4100"}};
    request.body = std::move(body);
    return orrery_testing::run_awaitable(
        io, local_surface(path, "127.0.0.1:4100", gateway, std::move(request), credential));
  }
  std::size_t family_calls() const {
    std::size_t calls = 0;
    for (const auto& family : families) {
      calls += family->requests().size();
    }
    return calls;
  }

  asio::io_context io;
  Gateway gateway;
  std::shared_ptr<ScriptedPanel> panel;
  std::vector<std::shared_ptr<FakeRouteFamily>> families;
};

std::string header_text(const http_server::Response& response) {
  std::string out;
  for (const auto& [name, value] : response.headers) {
    out += name + ": " + value + "\n";
  }
  return out;
}

TEST(LocalSurface, EveryRowAnswersExactly) {
  constexpr auto kToken = Credential::DeviceToken;
  constexpr auto kNone = Credential::None;
  const std::string json = "content-type: application/json\n";
  struct Case {
    std::string_view name;
    bool on;  // every family, the panel, the broker and the capability loop present
    std::string method;
    std::string path;
    Credential credential;
    unsigned status;
    std::string body;
    std::string family;  // the family that must answer, else none may be called
  };
  const std::vector<Case> cases = {
      {"directories without credential", true, "GET", "/api/local/directories", kNone, 502,
       std::string(kUnported), ""},
      {"task tool with token", true, "POST", "/api/local/tasks/t1/terminal/start", kToken, 502,
       std::string(kUnported), ""},
      {"no credential", true, "GET", "/api/local/workers", kNone, 401,
       R"({"error":"local authorization required"})", ""},
      {"no credential unknown path", false, "GET", "/elsewhere", kNone, 401,
       R"({"error":"local authorization required"})", ""},
      {"tray bundle", true, "GET", "/api/local/tray-bundle", kToken, 200,
       R"({"keepOnline":true,"ok":true,"panelDigest":"sha256-d1","servedBy":"local-gateway","version":null})",
       ""},
      {"tray bundle POST", true, "POST", "/api/local/tray-bundle", kToken, 405,
       R"({"error":"GET required","servedBy":"local-gateway"})", ""},
      {"tray bundle trailing slash", true, "GET", "/api/local/tray-bundle/", kToken, 502,
       std::string(kUnported), ""},
      {"panel POST", true, "POST", "/panel", kToken, 405,
       R"({"error":"GET required","servedBy":"local-gateway"})", ""},
      {"panel without store", false, "GET", "/panel", Credential::PanelSession, 502,
       std::string(kUnported), ""},
      {"panel ticket", true, "POST", "/api/local/panel-ticket", Credential::PanelSession, 200,
       R"({"ticket":"pnl_1"})", ""},
      {"capability loop absent", false, "POST", "/api/local/capability-verification", kToken, 200,
       R"({"available":false,"ok":true,"reason":"capability verification loop is not running in this gateway mode","servedBy":"local-gateway"})",
       ""},
      {"capability loop present", true, "GET", "/api/local/capability-verification", kToken, 200,
       R"({"loop":"running","ok":true})", ""},
      {"enable", true, "POST", "/api/local/enable-detected-resources", kToken, 200,
       R"({"family":"enable"})", "enable"},
      {"enable off", false, "POST", "/api/local/enable-detected-resources", kToken, 502,
       std::string(kUnported), ""},
      {"first run", true, "GET", "/api/local/first-run-panel", Credential::PanelSession, 200,
       R"({"family":"firstRun"})", "firstRun"},
      {"ai cli", true, "POST", "/api/local/ai-cli/verify-cancel", kToken, 200,
       R"({"family":"firstRun"})", "firstRun"},
      {"first run off", false, "GET", "/api/local/ai-cli/scan", kToken, 502, std::string(kUnported),
       ""},
      {"ai providers", true, "POST", "/api/local/ai-providers/add-key", kToken, 200,
       R"({"family":"aiProviders"})", "aiProviders"},
      {"ai providers off", false, "GET", "/api/local/ai-providers", kToken, 502,
       std::string(kUnported), ""},
      {"ai access", true, "GET", "/api/local/ai-access", Credential::BrokerCredential, 200,
       R"({"family":"aiProviders"})", "aiProviders"},
      {"ai access POST", false, "POST", "/api/local/ai-access", kToken, 405,
       R"({"error":"GET required","servedBy":"local-gateway"})", ""},
      {"mint without broker", false, "GET", "/api/local/session-broker/mint", kToken, 502,
       std::string(kUnported), ""},
      {"mint GET", true, "GET", "/api/local/session-broker/mint", kToken, 405,
       R"({"error":"POST required","servedBy":"local-gateway"})", ""},
      {"mint", true, "POST", "/api/local/session-broker/mint", Credential::BrokerCredential, 200,
       R"({"family":"sessionBroker"})", "sessionBroker"},
      {"broker status", true, "GET", "/api/local/session-broker/status", kToken, 200,
       R"({"family":"sessionBroker"})", "sessionBroker"},
      {"broker status PUT", true, "PUT", "/api/local/session-broker/status", kToken, 405,
       R"({"error":"GET required","servedBy":"local-gateway"})", ""},
      {"broker status off", false, "GET", "/api/local/session-broker/status", kToken, 502,
       std::string(kUnported), ""},
      {"workspaces", true, "POST", "/api/local/workspaces/import", kToken, 200,
       R"({"family":"workspaces"})", "workspaces"},
      {"workspaces off", false, "POST", "/api/local/fs/open", kToken, 502, std::string(kUnported),
       ""},
      {"panel session", true, "POST", "/api/local/panel-session", kToken, 404,
       R"({"error":"not found"})", ""},
      {"local reads", true, "GET", "/api/local/resources", kToken, 200,
       R"({"family":"localReads"})", "localReads"},
      {"local reads off", false, "GET", "/api/local/tray-presence", kToken, 502,
       std::string(kUnported), ""},
      {"share preferences", true, "PUT", "/api/local/share-policy", kToken, 200,
       R"({"family":"sharePreferences"})", "sharePreferences"},
      {"fleet", true, "GET", "/api/local/share-status", kToken, 200, R"({"family":"fleet"})",
       "fleet"},
      {"schedule tick is fleet", true, "POST", "/api/local/share-schedule/tick", kToken, 200,
       R"({"family":"fleet"})", "fleet"},
      {"hand access", true, "POST", "/api/local/hand-access/revoke", kToken, 200,
       R"({"family":"handAccess"})", "handAccess"},
      {"hand access off", false, "GET", "/api/local/hand-access", kToken, 502,
       std::string(kUnported), ""},
      {"pairing", true, "POST", "/api/local/vuzed-avov-pairing/reauth-code", kToken, 200,
       R"({"family":"pairing"})", "pairing"},
      {"pairing off", false, "POST", "/api/local/vuzed-avov-pairing", kToken, 502,
       std::string(kUnported), ""},
      {"no case folding", true, "GET", "/api/local/Workers", kToken, 502, std::string(kUnported),
       ""},
      {"no trailing slash folding", true, "GET", "/api/local/workers/", kToken, 502,
       std::string(kUnported), ""},
      {"no prefix match", true, "GET", "/api/local/hand-access/decision/x", kToken, 502,
       std::string(kUnported), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fixture(c.on);
    const auto answer = fixture.ask(c.method, c.path, c.credential);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
    if (c.family.empty()) {
      EXPECT_EQ(fixture.family_calls(), 0u);
      EXPECT_EQ(header_text(answer), json);
    } else {
      EXPECT_EQ(fixture.family_calls(), 1u);
      EXPECT_EQ(header_text(answer), json + "x-family: " + c.family + "\n");
    }
  }
}

TEST(LocalSurface, PanelPageAndItsFailure) {
  Fixture readable(true);
  const auto page = readable.ask("GET", "/panel", Credential::DeviceToken);
  EXPECT_EQ(page.status, 200u);
  EXPECT_EQ(page.body, "<p>panel</p>");
  EXPECT_NE(header_text(page).find("content-type: text/html; charset=utf-8\n"), std::string::npos);
  EXPECT_EQ(header_text(page).find("set-cookie"), std::string::npos);

  Fixture missing(true, false);
  for (const std::string path : {"/panel", "/api/local/tray-bundle"}) {
    SCOPED_TRACE(path);
    const auto answer = missing.ask("GET", path, Credential::DeviceToken);
    EXPECT_EQ(answer.status, 500u);
    EXPECT_EQ(answer.body, R"({"error":"panel page missing","servedBy":"local-gateway"})");
  }
}

TEST(LocalSurface, FamiliesReceiveTheWholeRequest) {
  Fixture fixture(true);
  fixture.gateway.local_write_epoch().store(4);
  (void)fixture.ask("PUT", "/api/local/share-schedule", Credential::PanelSession, "a=1&b=x+y&a=%7E",
                    R"({"on":true})");
  const auto requests = fixture.families[6]->requests();
  ASSERT_EQ(fixture.families[6]->name(), "sharePreferences");
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests.front();
  EXPECT_EQ(r.method, "PUT");
  EXPECT_EQ(r.path, "/api/local/share-schedule");
  EXPECT_EQ(r.host, "127.0.0.1:4100");
  EXPECT_EQ(r.body, R"({"on":true})");
  EXPECT_EQ(r.credential, Credential::PanelSession);
  EXPECT_EQ(r.read_epoch, 4u);
  const std::vector<std::pair<std::string, std::string>> query = {
      {"a", "1"}, {"b", "x y"}, {"a", "~"}};
  EXPECT_EQ(r.query, query);

  ASSERT_EQ(fixture.panel->mints.size(), 0u);
  (void)fixture.ask("GET", "/api/local/panel-ticket", Credential::DeviceToken);
  EXPECT_EQ(fixture.panel->mints, (std::vector<std::string>{"GET 0 127.0.0.1:4100"}));
}

TEST(LocalSurface, QueryParamTakesTheFirstDecodedMatch) {
  struct Case {
    std::string_view query;
    std::string_view name;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"", "a", std::nullopt}, {"a=1&a=2", "a", "1"},      {"x%20y=z+w", "x y", "z w"},
      {"a=%zz", "a", "%zz"},   {"A=1", "a", std::nullopt}, {"flag", "flag", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(query_param(c.query, c.name), c.value);
  }
}

}  // namespace
}  // namespace local_gateway::local_surface
