#include "local_gateway/broker/routes.hpp"

#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "local_gateway/broker/native_broker.hpp"
#include "local_gateway/satellite/cloud.hpp"
#include "testing/async_run.hpp"
#include "testing/fake_cloud.hpp"
#include "testing/fake_random.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace local_gateway::broker {
namespace {

using orrery_testing::FakeCloud;
using orrery_testing::FakeResponse;

constexpr std::string_view kMint = "/api/local/session-broker/mint";
constexpr std::string_view kStatus = "/api/local/session-broker/status";
// 2024-05-01T10:00:00.000Z
constexpr std::uint64_t kNowMs = 1714557600000;

class SessionBrokerRoutesTest : public ::testing::Test {
protected:
  http_server::Response serve(std::string_view path,
                              std::string body,
                              std::optional<std::string> cloud,
                              std::string session = "sess",
                              std::chrono::milliseconds timeout = kMintTimeout) {
    auto broker = std::make_shared<NativeSessionBroker>(timeout, random_);
    SessionBrokerRoutes routes(
        config::BrokerIdentity{std::move(session), std::move(cloud)}, [] { return kNowMs; },
        satellite::cloud::cloud_http_client(), broker);
    FamilyRequest request;
    request.method = path == kMint ? "POST" : "GET";
    request.path = std::string(path);
    request.body = std::move(body);
    return orrery_testing::run_awaitable(io_, routes.serve(std::move(request)));
  }
  http_server::Response mint(std::string body) {
    return serve(kMint, std::move(body), cloud_.base_url());
  }

  boost::asio::io_context io_;
  orrery_testing::FakeRandom random_;
  FakeCloud cloud_;
};

const std::vector<std::pair<std::string, std::string>> kJsonOnly = {
    {"content-type", "application/json"}};

std::string err(std::string_view message) {
  return fmt::format(R"({{"error":"{}","servedBy":"local-gateway"}})", message);
}

TEST_F(SessionBrokerRoutesTest, RefusalsAnswerExactlyAndCallNoCloud) {
  struct Case {
    std::string_view name;
    std::string body;
    std::optional<std::string> cloud;  // "-" stands for the fake's origin
    std::string session;
    unsigned status;
    std::string answer;
  };
  const std::string fake = cloud_.base_url();
  const std::vector<Case> cases = {
      {"not json", "{", fake, "sess", 400,
       err("Expected property name or '}' in JSON at position 1 (line 1 column 2)")},
      {"unrepresentable", R"({"audience":"\ud800"})", fake, "sess", 400,
       err("the native session broker cannot read this request body exactly (a JSON value this "
           "gateway cannot represent exactly)")},
      {"null body", "null", fake, "sess", 400,
       err("Cannot read properties of null (reading 'audience')")},
      {"empty body, unbound", "", std::nullopt, "sess", 409,
       err("device is not bound to a cloud account (config.json needs cloud + session) — bind "
           "the tray first")},
      {"no session", R"({"audience":"brc"})", fake, "", 409,
       err("device is not bound to a cloud account (config.json needs cloud + session) — bind "
           "the tray first")},
      {"empty cloud", R"({"audience":"brc"})", std::string(), "sess", 409,
       err("device is not bound to a cloud account (config.json needs cloud + session) — bind "
           "the tray first")},
      {"empty body, bound", "", fake, "sess", 400, err("audience required (brc|wendle|kilnworks)")},
      {"audience spaces", R"({"audience":"   "})", fake, "sess", 400,
       err("audience required (brc|wendle|kilnworks)")},
      {"audience null", R"({"audience":null})", fake, "sess", 400,
       err("audience required (brc|wendle|kilnworks)")},
      {"array body", R"(["brc"])", fake, "sess", 400,
       err("audience required (brc|wendle|kilnworks)")},
      {"data cloud", R"({"audience":"brc"})", std::string("data:text/plain,x"), "sess", 502,
       err("the native session broker does not mint through a data: Cloud URL")},
      {"credentials in cloud", R"({"audience":"brc"})", std::string("http://u:p@127.0.0.1:9"),
       "sess", 502,
       err("cloud is unreachable for product-session mint: Request cannot be constructed from a "
           "URL that includes credentials: http://u:p@127.0.0.1:9/api/auth/product-session")},
      {"blocked port", R"({"audience":"brc"})", std::string("http://127.0.0.1:6000"), "sess", 502,
       err("cloud is unreachable for product-session mint: fetch failed")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = serve(kMint, c.body, c.cloud, c.session);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.answer);
    EXPECT_EQ(answer.headers, kJsonOnly);
  }
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(SessionBrokerRoutesTest, CloudAnswersAreRelayedInItsWords) {
  struct Case {
    std::string_view name;
    std::string body;
    FakeResponse cloud;
    std::string sent;  // the request body the Cloud received
    unsigned status;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"minted", R"({"audience":" brc ","ttlSeconds":"60"})",
       FakeResponse::json(200, R"({"token":"t","servedBy":"x","n":1.5})"),
       R"({"audience":"brc","ttlSeconds":"60"})", 200,
       R"({"token":"t","servedBy":"local-gateway","n":1.5,"mintedVia":"local-session-broker"})"},
      {"number audience, null ttl", R"({"audience":7,"ttlSeconds":null})",
       FakeResponse::json(201, ""), R"({"audience":"7"})", 200,
       R"({"mintedVia":"local-session-broker","servedBy":"local-gateway"})"},
      {"string answer spreads", R"({"audience":"wendle"})", FakeResponse::json(200, R"("ab")"),
       R"({"audience":"wendle"})", 200,
       R"({"0":"a","1":"b","mintedVia":"local-session-broker","servedBy":"local-gateway"})"},
      {"403 with error", R"({"audience":"brc"})",
       FakeResponse::json(403, R"({"error":"forbidden"})"), R"({"audience":"brc"})", 403,
       err("forbidden")},
      {"500 empty", R"({"audience":"brc"})", FakeResponse::json(500, ""), R"({"audience":"brc"})",
       500, err("cloud refused product-session mint (500)")},
      {"unrepresentable answer", R"({"audience":"brc"})",
       FakeResponse::json(200, R"({"a":"\ud800"})"), R"({"audience":"brc"})", 502,
       err("the native session broker cannot represent the Cloud answer exactly (a JSON value "
           "this gateway cannot represent exactly)")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.answer(orrery_testing::exact("POST", "/api/auth/product-session"), c.cloud);
    const auto before = cloud_.requests().size();
    const auto answer = mint(c.body);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.answer);
    EXPECT_EQ(answer.headers, kJsonOnly);
    const auto requests = cloud_.requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().body, c.sent);
    EXPECT_EQ(requests.back().header("authorization"), "Bearer sess");
    EXPECT_EQ(requests.back().header("content-type"), "application/json");
  }
}

TEST_F(SessionBrokerRoutesTest, TransportFailuresUseFetchWords) {
  cloud_.stall(orrery_testing::exact("POST", "/api/auth/product-session"));
  const auto slow = serve(kMint, R"({"audience":"brc"})", cloud_.base_url(), "sess",
                          std::chrono::milliseconds(200));
  EXPECT_EQ(slow.status, 502u);
  EXPECT_EQ(slow.body, err("cloud is unreachable for product-session mint: The operation was "
                           "aborted due to timeout"));
  cloud_.close_without_answer(orrery_testing::exact("POST", "/api/auth/product-session"));
  const auto dropped = mint(R"({"audience":"brc"})");
  EXPECT_EQ(dropped.status, 502u);
  EXPECT_EQ(dropped.body, err("cloud is unreachable for product-session mint: fetch failed"));
}

TEST_F(SessionBrokerRoutesTest, StatusAddsServedByAndAnswers200) {
  const auto answer = serve(kStatus, "", std::nullopt);
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.headers, kJsonOnly);
  EXPECT_EQ(answer.body,
            R"({"account":null,"audiences":["brc","wendle","kilnworks"],"bound":false,)"
            R"("cloud":null,"deviceId":null,"deviceLabel":null,)"
            R"("mintPath":"/api/local/session-broker/mint","ok":true,)"
            R"("parentSession":{"checkedAt":"2024-05-01T10:00:00.000Z","healthy":false,)"
            R"x("reason":"device is not bound to a cloud account (config.json needs cloud + )x"
            R"x(session)"},"schema":"orrery.session-broker.status.v1",)x"
            R"("servedBy":"local-gateway","tenantId":null})");
  EXPECT_TRUE(cloud_.requests().empty());
}

}  // namespace
}  // namespace local_gateway::broker
