#include "orrery_client/worker_daemon/daemon/heartbeat_body.hpp"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/js/json.hpp"
#include "orrery_client/worker_daemon/lifecycle/json_for_test.hpp"
#include "testing/fake_clock.hpp"

namespace orrery_client::worker_daemon::daemon {
namespace {

using base::js::JsValue;


// A daemon of a local codex Worker whose signing is enrolled; the entry and settlement answers
// are the test's to change.
class BusyHeartbeat : public ::testing::Test {
protected:
  BusyHeartbeat() {
    clock_.set_wall(std::chrono::system_clock::time_point(std::chrono::milliseconds(kNowMs)));
    facts_.snapshot = &snapshot_;
    facts_.connection = &connection_;
    facts_.cloud_base = "https://cloud.example";
    facts_.node_id = "wn_abc";
    facts_.clock = &clock_;
    facts_.heartbeat_lifecycle =
        [this](const JsValue* observed_at)
        -> std::expected<std::optional<JsValue>, std::string> {
      asked_with_time_ = observed_at != nullptr;
      return entry_;
    };
    facts_.settlement_home = [this]() { return settlement_; };
    facts_.load_device_signing =
        [](std::string_view) -> std::expected<lifecycle::LocalDeviceSigning, std::string> {
      lifecycle::LocalDeviceSigning signing;
      signing.enrollment = lifecycle::json_for_test(R"({"state":"active","keyId":"k1"})");
      signing.sign = [](std::string_view) { return std::string("c2ln"); };
      return signing;
    };
  }

  static constexpr std::int64_t kNowMs = 1714557600000;  // 2024-05-01T10:00:00Z
  orrery_testing::FakeClock clock_;
  JsValue snapshot_ = lifecycle::json_for_test(
      R"({"hbModel":"gpt-5","heartbeatDeviceName":"desk","opts":{"mode":"local","bin":"codex"}})");
  JsValue connection_ = lifecycle::json_for_test(R"({"model":"m"})");
  std::expected<std::optional<JsValue>, std::string> entry_ =
      std::optional<JsValue>(lifecycle::json_for_test(R"({"status":"ready"})"));
  std::expected<std::optional<JsValue>, std::string> settlement_ = std::optional<JsValue>(
      lifecycle::json_for_test(R"({"tenantId":"t","deviceId":"dev_1x","stateDir":"/s"})"));
  bool asked_with_time_ = true;
  HeartbeatFacts facts_;
};

TEST_F(BusyHeartbeat, BodyInKeyOrder) {
  auto body = busy_heartbeat_body(facts_, std::string("orws_x"));
  ASSERT_TRUE(body.has_value()) << body.error();
  EXPECT_FALSE(asked_with_time_);
  EXPECT_EQ(base::js::stringify(*body),
            R"({"status":"busy","deviceName":"desk","model":"gpt-5",)"
            R"("providerLifecycle":{"status":"ready"},"workerUsdReadiness":{"payloadJson":)"
            R"("{\"deviceId\":\"dev_1x\",\"keyId\":\"k1\",\"observedAt\":)"
            R"(\"2024-05-01T10:00:00.000Z\",\"runtime\":\"codex-json-turn-v1\",\"schema\":)"
            R"(\"orrery.worker-usd-runtime-readiness.v1\",\"tenantId\":\"t\",)"
            R"(\"transportModelId\":\"gpt-5\",\"workerResourceId\":\"wn_abc\"}",)"
            R"("signatureBase64":"c2ln"}})");

  // Without a device name, model, entry or worker-service credential the body still carries
  // its fixed keys.
  snapshot_ = lifecycle::json_for_test(R"({"opts":{"mode":"local","bin":"codex"}})");
  entry_ = std::optional<JsValue>(JsValue(nullptr));
  body = busy_heartbeat_body(facts_, std::nullopt);
  ASSERT_TRUE(body.has_value()) << body.error();
  EXPECT_EQ(base::js::stringify(*body),
            R"({"status":"busy","deviceName":null,"workerUsdReadiness":null})");
}

TEST_F(BusyHeartbeat, FailuresAreTexts) {
  entry_ = std::unexpected(std::string("a poisoned state"));
  auto body = busy_heartbeat_body(facts_, std::string("orws_x"));
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error(), "a poisoned state");

  entry_ = std::optional<JsValue>();
  settlement_ = std::unexpected(std::string("signing state directory refused"));
  body = busy_heartbeat_body(facts_, std::string("orws_x"));
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error(), "signing state directory refused");

  settlement_ = std::optional<JsValue>(
      lifecycle::json_for_test(R"({"tenantId":"t","deviceId":"dev_1x","stateDir":"/s"})"));
  facts_.load_device_signing =
      [](std::string_view) -> std::expected<lifecycle::LocalDeviceSigning, std::string> {
    return std::unexpected(std::string("enrollment unreadable"));
  };
  body = busy_heartbeat_body(facts_, std::string("orws_x"));
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error(), "enrollment unreadable");

}

TEST(HeartbeatHead, ModelsAndHomeEnv) {
  struct Case {
    std::string_view name;
    std::string_view snapshot;
    std::optional<std::string_view> connection;
    std::string_view hb;         // stringified hb_model, "<none>" when nothing
    std::string_view readiness;  // stringified readiness_model
  };
  const Case cases[] = {
      {"hbModel first", R"({"hbModel":"a","opts":{"model":"o"}})", R"({"model":"m"})", R"("a")",
       R"("a")"},
      {"falsy hbModel ignored", R"({"hbModel":0,"opts":{"model":"o"}})",
       R"({"model":"","selectedModel":"s"})", "<none>", R"("s")"},
      {"empty hbModel, no connection", R"({"hbModel":"","opts":{"model":null}})", std::nullopt,
       "<none>", "null"},
      {"false hbModel, nothing else", R"({"hbModel":false})", R"({})", "<none>", "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JsValue snapshot = lifecycle::json_for_test(c.snapshot);
    std::optional<JsValue> connection;
    if (c.connection) {
      connection = lifecycle::json_for_test(*c.connection);
    }
    auto show = [](const std::optional<JsValue>& v) {
      return v ? base::js::stringify(*v) : std::string("<none>");
    };
    EXPECT_EQ(show(hb_model(&snapshot)), c.hb);
    EXPECT_EQ(show(readiness_model(&snapshot, connection ? &*connection : nullptr)), c.readiness);
  }

  const std::map<std::string, std::string, std::less<>> vars = {
      {"HOME", "/h"}, {"ORRERY_GATEWAY_HOME", "/g"}, {"ORRERY_SERVER_GATEWAY_HOME", ""}};
  const base::fsio::HomeEnv env = home_env(
      [&](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(name);
        return it != vars.end() ? std::optional<std::string>(it->second) : std::nullopt;
      },
      "/cwd");
  EXPECT_EQ(env.home, "/h");
  EXPECT_EQ(env.base_dir, "/cwd");
  EXPECT_EQ(env.server_gateway_home, std::optional<std::string>(""));
  EXPECT_EQ(env.gateway_home, std::optional<std::string>("/g"));
  EXPECT_EQ(env.worker_home, std::nullopt);
}

}  // namespace
}  // namespace orrery_client::worker_daemon::daemon
