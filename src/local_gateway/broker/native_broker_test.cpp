#include "local_gateway/broker/native_broker.hpp"

#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/js/json.hpp"
#include "local_gateway/broker/discovery.hpp"
#include "local_gateway/satellite/cloud.hpp"
#include "testing/async_run.hpp"
#include "testing/fake_cloud.hpp"
#include "testing/fake_random.hpp"
#include "testing/temp_dir.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace local_gateway::broker {
namespace {

using orrery_testing::FakeCloud;
using orrery_testing::FakeResponse;

constexpr std::string_view kAt = "2024-05-01T10:00:00.000Z";

TEST(NativeSessionBroker, VerifiesOnlyTheLatestPublishedCredential) {
  orrery_testing::TempDir dir;
  orrery_testing::FakeRandom random;
  NativeSessionBroker broker(kMintTimeout, random);
  EXPECT_FALSE(broker.verify(std::nullopt));
  EXPECT_FALSE(broker.verify(std::string(64, '0'))) << "no credential before publication";

  const auto state = dir.path() / "state";
  ASSERT_TRUE(broker.publish(state, 4100, std::nullopt, std::string(kAt)).has_value());
  const auto first = discovery::discovery_secret(*discovery::read_session_broker_discovery(state));
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->size(), 64u);

  struct Case {
    std::string_view name;
    std::optional<std::string> header;
    bool want;
  };
  const std::vector<Case> cases = {
      {"no header", std::nullopt, false},
      {"empty", std::string(), false},
      {"one byte longer", *first + "0", false},
      {"one byte shorter", first->substr(1), false},
      {"last byte differs", first->substr(0, 63) + (first->back() == 'a' ? "b" : "a"), false},
      {"equal", *first, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(broker.verify(c.header ? std::optional<std::string_view>(*c.header) : std::nullopt),
              c.want);
  }

  const auto path = broker.publish(state, 4100, std::string("https://c"), std::string(kAt));
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(*path, state / "gateway-session-broker.json");
  const auto second = discovery::discovery_secret(*discovery::read_session_broker_discovery(state));
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(*second, *first);
  EXPECT_FALSE(broker.verify(*first));
  EXPECT_TRUE(broker.verify(*second));
}

TEST(NativeSessionBroker, FailedPublicationKeepsThePreviousCredential) {
  orrery_testing::TempDir dir;
  orrery_testing::FakeRandom random;
  NativeSessionBroker broker(kMintTimeout, random);
  const auto state = dir.path() / "state";
  ASSERT_TRUE(broker.publish(state, 4100, std::nullopt, std::string(kAt)).has_value());
  const auto first = discovery::discovery_secret(*discovery::read_session_broker_discovery(state));
  ASSERT_TRUE(first.has_value());

  const auto refused = broker.publish(state, 0, std::nullopt, std::string(kAt));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "session-broker discovery requires the real listen port (got 0)");
  random.set_failing(true);
  EXPECT_FALSE(broker.publish(state, 4100, std::nullopt, std::string(kAt)).has_value());
  EXPECT_TRUE(broker.verify(*first));
}

TEST(MaskEmailForBroker, KeepsTwoUnitsAndTheDomain) {
  using base::js::JsValue;
  struct Case {
    std::string_view name;
    JsValue input;
    nlohmann::json want;
  };
  const std::vector<Case> cases = {
      {"null", JsValue(nullptr), nullptr},
      {"false", JsValue(false), nullptr},
      {"zero", JsValue(0.0), nullptr},
      {"empty", JsValue(""), nullptr},
      {"blank", JsValue(" \t\n"), nullptr},
      {"number", JsValue(5.0), "***"},
      {"no at sign", JsValue("alice"), "***"},
      {"starts with at sign", JsValue("@example.com"), "***"},
      {"one unit", JsValue("a@x.io"), "a*@x.io"},
      {"two units", JsValue("ab@x.io"), "ab*@x.io"},
      {"three units", JsValue("abc@x.io"), "ab*@x.io"},
      {"five units", JsValue("alice@x.io"), "al***@x.io"},
      {"trimmed", JsValue("  alice@x.io \n"), "al***@x.io"},
      {"later at signs kept", JsValue("bob@a@b"), "bo*@a@b"},
      {"astral cut in half", JsValue("a\xF0\x9F\x98\x80@x"), "a\xEF\xBF\xBD*@x"},
      {"astral kept whole", JsValue("\xF0\x9F\x98\x80@x"), "\xF0\x9F\x98\x80*@x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mask_email_for_broker(c.input), c.want);
  }
}

TEST(OrNull, EmptyAndAbsentAreNull) {
  EXPECT_EQ(or_null(std::nullopt), nullptr);
  EXPECT_EQ(or_null(std::string()), nullptr);
  EXPECT_EQ(or_null(std::string("t")), "t");
}

class SessionBrokerStatusTest : public ::testing::Test {
protected:
  nlohmann::json status(config::BrokerIdentity identity) {
    return orrery_testing::run_awaitable(
        io_, session_broker_status(std::string(kAt), std::move(identity), client_));
  }
  config::BrokerIdentity bound(std::string cloud) {
    config::BrokerIdentity identity;
    identity.session = "sess";
    identity.cloud = std::move(cloud);
    identity.tenant_id = "t1";
    identity.device_id = "d1";
    identity.device_label = "";
    return identity;
  }

  boost::asio::io_context io_;
  std::shared_ptr<orrery_wire::http::CloudHttpClient> client_ =
      satellite::cloud::cloud_http_client();
  FakeCloud cloud_;
};

TEST_F(SessionBrokerStatusTest, HealthyAnswerIsSortedAndMasked) {
  cloud_.answer(orrery_testing::exact("GET", "/api/auth/me"),
                FakeResponse::json(200, R"({"account":{"id":"u1","email":"alice@x.io",)"
                                        R"("displayName":"Alice"}})"));
  const auto answer = status(bound(cloud_.base_url()));
  EXPECT_EQ(answer.dump(),
            fmt::format(R"({{"account":{{"displayName":"Alice","email":"al***@x.io","id":"u1"}},)"
                        R"("audiences":["brc","wendle","kilnworks"],"bound":true,"cloud":"{}",)"
                        R"("deviceId":"d1","deviceLabel":null,)"
                        R"("mintPath":"/api/local/session-broker/mint","ok":true,)"
                        R"("parentSession":{{"checkedAt":"{}","healthy":true,"status":200}},)"
                        R"("schema":"orrery.session-broker.status.v1","tenantId":"t1"}})",
                        cloud_.base_url(), kAt));
  const auto requests = cloud_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("authorization"), "Bearer sess");
}

TEST_F(SessionBrokerStatusTest, EveryFailureIsToldInsideTheAnswer) {
  const std::string base = cloud_.base_url();
  struct Case {
    std::string_view name;
    std::string cloud;
    std::optional<FakeResponse> answer;  // none: nothing may be sent
    nlohmann::json account;
    nlohmann::json session;
  };
  const auto unreachable = [](std::string why) {
    return nlohmann::json{
        {"healthy", false}, {"checkedAt", kAt}, {"reason", "cloud is unreachable: " + why}};
  };
  const auto refused = [](int status, std::string reason) {
    return nlohmann::json{
        {"healthy", false}, {"status", status}, {"checkedAt", kAt}, {"reason", reason}};
  };
  const std::vector<Case> cases = {
      {"data url", "data:text/plain,x", std::nullopt, nullptr,
       unreachable("the native session broker does not fetch a data: Cloud URL")},
      {"user information", "http://me@127.0.0.1:1", std::nullopt, nullptr,
       unreachable("Request cannot be constructed from a URL that includes credentials: "
                   "http://me@127.0.0.1:1/api/auth/me")},
      {"blocked port", "http://127.0.0.1:6000", std::nullopt, nullptr, unreachable("fetch failed")},
      {"401", base, FakeResponse::json(401, "{}"), nullptr,
       refused(401,
               "the device-held cloud session is no longer valid — re-bind this device to "
               "the account")},
      {"503", base, FakeResponse::json(503, "{}"), nullptr, refused(503, "cloud answered 503")},
      {"empty body", base, FakeResponse::json(200, ""), nullptr,
       unreachable("invalid JSON from cloud: Unexpected end of JSON input")},
      {"no account",
       base,
       FakeResponse::json(200, R"({"ok":true})"),
       {{"displayName", nullptr}, {"email", nullptr}, {"id", nullptr}},
       {{"healthy", true}, {"status", 200}, {"checkedAt", kAt}}},
      {"falsy id, numeric name",
       base,
       FakeResponse::json(200, R"({"account":{"id":0,"displayName":7}})"),
       {{"displayName", 7}, {"email", nullptr}, {"id", nullptr}},
       {{"healthy", true}, {"status", 200}, {"checkedAt", kAt}}},
      {"gzip body",
       base,
       FakeResponse::gzip_json(200, R"({"account":{"id":"u"}})", "gzip"),
       {{"displayName", nullptr}, {"email", nullptr}, {"id", "u"}},
       {{"healthy", true}, {"status", 200}, {"checkedAt", kAt}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = cloud_.requests().size();
    if (c.answer) {
      cloud_.answer(orrery_testing::exact("GET", "/api/auth/me"), *c.answer);
    }
    const auto answer = status(bound(c.cloud));
    EXPECT_EQ(answer["bound"], true);
    EXPECT_EQ(answer["account"], c.account);
    if (answer["parentSession"].contains("reason") &&
        c.session["reason"].get<std::string>().starts_with("cloud is unreachable: invalid JSON")) {
      EXPECT_TRUE(answer["parentSession"]["reason"].get<std::string>().starts_with(
          "cloud is unreachable: invalid JSON from cloud: "));
    } else {
      EXPECT_EQ(answer["parentSession"], c.session);
    }
    EXPECT_EQ(cloud_.requests().size() - before, c.answer ? 1u : 0u);
  }
}

TEST_F(SessionBrokerStatusTest, UnboundDeviceFetchesNothing) {
  for (const auto& identity :
       {config::BrokerIdentity{"", cloud_.base_url()}, config::BrokerIdentity{"sess", std::nullopt},
        config::BrokerIdentity{"sess", std::string()}}) {
    const auto answer = status(identity);
    EXPECT_EQ(answer["bound"], false);
    EXPECT_EQ(answer["account"], nullptr);
    EXPECT_EQ(answer["parentSession"],
              (nlohmann::json{{"healthy", false},
                              {"checkedAt", kAt},
                              {"reason",
                               "device is not bound to a cloud account (config.json "
                               "needs cloud + session)"}}));
  }
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(SessionBrokerStatusTest, SlashEndedOriginIsConcatenatedUnchanged) {
  cloud_.answer(orrery_testing::prefix("GET", "/"), FakeResponse::json(200, "{}"));
  const auto answer = status(bound(cloud_.base_url() + "/"));
  EXPECT_EQ(answer["parentSession"]["healthy"], true);
  ASSERT_EQ(cloud_.requests().size(), 1u);
  EXPECT_EQ(cloud_.requests()[0].target, "//api/auth/me");
}

}  // namespace
}  // namespace local_gateway::broker
