#include "local_gateway/routes/ai_provider_routes.hpp"

#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/async_run.hpp"
#include "testing/fake_cloud.hpp"
#include "testing/fake_host_observer.hpp"
#include "testing/scripted_families.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace local_gateway::routes {
namespace {

using base::js::JsObject;
using base::js::JsValue;
using orrery_testing::FakeCloud;
using orrery_testing::FakeResponse;

constexpr std::string_view kScan = "/api/local/ai-providers/scan";
constexpr std::string_view kUseAuthority = "/api/devices/dev%2F1/use-authority";

JsValue verdict(bool usable, std::string state = "") {
  JsObject object;
  object.set("usable", JsValue(usable));
  if (!state.empty()) {
    object.set("state", JsValue(state));
  }
  return JsValue(object);
}

class AiProviderRoutesTest : public ::testing::Test {
protected:
  AiProviderRoutesTest() {
    first_run_->config = FirstRunConfig{cloud_.base_url() + "//", "sess", "acct", "dev/1"};
    first_run_->verdict = verdict(true);
  }
  http_server::Response ask(
      std::string method,
      std::string_view path,
      std::string body = {},
      local_surface::Credential credential = local_surface::Credential::DeviceToken,
      bool with_first_run = true) {
    AiProviderRoutes routes(
        providers_, with_first_run ? first_run_ : nullptr, observer_,
        EnvSources{[] {
                     return ai_providers::routes::Environment{{"A", "1"}};
                   },
                   [] {
                     return ai_providers::routes::Environment{{"A", "1"}, {"PATH", "/l"}};
                   }});
    FamilyRequest request;
    request.method = std::move(method);
    request.path = std::string(path);
    request.body = std::move(body);
    request.credential = credential;
    request.now_ms = 1714557600000;
    return orrery_testing::run_awaitable(io_, routes.serve(std::move(request)));
  }
  void cloud_answers(int status, std::string body) {
    cloud_.answer(orrery_testing::exact("GET", std::string(kUseAuthority)),
                  FakeResponse::json(status, std::move(body)));
  }

  boost::asio::io_context io_;
  FakeCloud cloud_;
  std::shared_ptr<orrery_testing::ScriptedProviderRoutes> providers_ =
      std::make_shared<orrery_testing::ScriptedProviderRoutes>();
  std::shared_ptr<orrery_testing::ScriptedFirstRun> first_run_ =
      std::make_shared<orrery_testing::ScriptedFirstRun>();
  std::shared_ptr<orrery_testing::FakeHostObserver> observer_ =
      std::make_shared<orrery_testing::FakeHostObserver>();
};

std::string refusal(std::string_view code, std::string_view error) {
  return R"({"code":")" + std::string(code) + R"(","error":")" + std::string(error) +
         R"(","ok":false,"servedBy":"local-gateway"})";
}

TEST_F(AiProviderRoutesTest, AdmissionRefusalsAnswerExactlyAndServeNothing) {
  const std::string signed_out =
      refusal("ORRERY_AUTH_REQUIRED", "the Orrery session is no longer signed in; sign in again");
  const std::string unverified = refusal(
      "AUTHORITY_UNVERIFIED", "device ownership could not be confirmed with the Cloud; try again");
  const std::string not_authorized = refusal(
      "DEVICE_NOT_AUTHORIZED",
      "Orrery Cloud does not let the signed-in account use this device now (it is revoked, or the "
      "account's right on it ended); nothing was scanned or sent");
  struct Case {
    std::string_view name;
    std::function<void()> arrange;
    local_surface::Credential credential;
    unsigned status;
    std::string answer;
  };
  const auto token = local_surface::Credential::DeviceToken;
  const std::vector<Case> cases = {
      {"panel session", [] {}, local_surface::Credential::PanelSession, 403,
       refusal("DEVICE_TOKEN_REQUIRED", "device token required")},
      {"not signed in", [this] { first_run_->config.session.reset(); }, token, 401,
       refusal("ORRERY_AUTH_REQUIRED",
               "sign in to Orrery first; AI resources are scanned and keys are added only for a "
               "signed-in account that this device belongs to")},
      {"no device record", [this] { first_run_->config.device_id = ""; }, token, 409,
       refusal("DEVICE_UNBOUND", "this device has no Orrery device record yet")},
      {"verification signed out", [this] { first_run_->verdict = verdict(false, "signed_out"); },
       token, 401, signed_out},
      {"verification unknown", [this] { first_run_->verdict = verdict(false, "HTTP_404"); }, token,
       409, unverified},
      {"cloud 404", [this] { cloud_answers(404, "{}"); }, token, 403, not_authorized},
      {"cloud 200 not allowed", [this] { cloud_answers(200, R"({"allowed":"yes"})"); }, token, 403,
       not_authorized},
      {"cloud 200 other device",
       [this] { cloud_answers(200, R"({"allowed":true,"accountId":"acct","deviceId":"dev/2"})"); },
       token, 409, unverified},
      {"cloud 401", [this] { cloud_answers(401, "{}"); }, token, 401, signed_out},
      {"cloud 500", [this] { cloud_answers(500, "not json"); }, token, 409, unverified},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    first_run_->config = FirstRunConfig{cloud_.base_url() + "//", "sess", "acct", "dev/1"};
    first_run_->verdict = verdict(true);
    c.arrange();
    const auto answer = ask("POST", kScan, "{}", c.credential);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.answer);
    ASSERT_EQ(answer.headers.size(), 2u);
    EXPECT_EQ(answer.headers[1],
              (std::pair<std::string, std::string>{"cache-control", "no-store"}));
  }
  EXPECT_TRUE(providers_->calls().empty());
  // Each Cloud call carried the session and went to the encoded device path.
  for (const auto& request : cloud_.requests_to(kUseAuthority)) {
    EXPECT_EQ(request.header("authorization"), "Bearer sess");
  }
}

TEST_F(AiProviderRoutesTest, AdmittedScanRunsWithTheLoginEnvironment) {
  cloud_answers(200, R"({"allowed":true,"accountId":"acct","deviceId":"dev/1"})");
  const auto answer = ask("POST", kScan, R"({"deep":true})");
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body, R"({"route":"/api/local/ai-providers/scan","servedBy":"local-gateway"})");
  const auto calls = providers_->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].env.size(), 2u);
  EXPECT_EQ(calls[0].body, nlohmann::json({{"deep", true}}));
}

TEST_F(AiProviderRoutesTest, BodiesListAndUnportedAdmission) {
  auto answer = ask("POST", "/api/local/ai-providers", std::string(16385, ' '));
  EXPECT_EQ(answer.status, 413u);
  EXPECT_EQ(
      answer.body,
      R"({"error":"request body too large or unreadable","ok":false,"servedBy":"local-gateway"})");
  answer = ask("POST", "/api/local/ai-providers", "");
  EXPECT_EQ(answer.status, 400u);
  EXPECT_EQ(answer.body,
            R"({"error":"a JSON object body is required","ok":false,"servedBy":"local-gateway"})");
  // The list itself needs no admission, even from a panel session.
  answer = ask("POST", "/api/local/ai-providers", "{}", local_surface::Credential::PanelSession);
  EXPECT_EQ(answer.status, 200u);
  answer = ask("GET", "/api/local/ai-providers/test", "ignored");
  EXPECT_EQ(answer.status, 200u);
  auto calls = providers_->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[1].body.is_null());
  EXPECT_EQ(calls[1].env.size(), 1u);  // the process environment
  EXPECT_EQ(first_run_->verifications.load(), 0);
  // Without the first-run family the acting routes are unported.
  answer = ask("POST", "/api/local/ai-providers/add-key", "{}",
               local_surface::Credential::DeviceToken, false);
  EXPECT_EQ(answer.status, 502u);
  EXPECT_EQ(providers_->calls().size(), 2u);
}

TEST_F(AiProviderRoutesTest, AiAccessSnapshot) {
  const auto answer = ask("GET", "/api/local/ai-access");
  EXPECT_EQ(answer.status, 200u);
  const auto body = nlohmann::json::parse(answer.body);
  EXPECT_TRUE(body["brainRegion"].is_null());
  EXPECT_EQ(body["country"], "US");
  EXPECT_EQ(body["observedAt"], "2024-05-01T10:00:00.000Z");
  EXPECT_EQ(body["schema"], "orrery.ai-access.v1");
  EXPECT_EQ(body["source"], "orrery-host-network");
  EXPECT_EQ(body["verified"], true);
  EXPECT_EQ(body["providers"].size(), 5u);
  EXPECT_EQ(body["providers"]["anthropic"]["allowed"], true);

  observer_ =
      std::make_shared<orrery_testing::FakeHostObserver>(std::unexpected(std::string("no route")));
  const auto unknown = nlohmann::json::parse(ask("GET", "/api/local/ai-access").body);
  EXPECT_TRUE(unknown["country"].is_null());
  EXPECT_EQ(unknown["verified"], false);
  EXPECT_EQ(unknown["providers"]["openai"]["allowed"], false);
  EXPECT_EQ(unknown["providers"]["openai"]["code"], "AI_REGION_UNVERIFIED");
}

}  // namespace
}  // namespace local_gateway::routes
