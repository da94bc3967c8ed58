#include "orrery_client/worker_daemon/lifecycle/quota_refresh.hpp"

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/js/json.hpp"
#include "orrery_client/worker_daemon/lifecycle/json_for_test.hpp"

namespace orrery_client::worker_daemon::lifecycle {
namespace {

using base::js::JsValue;


// 2024-05-01T10:00:00Z
constexpr double kQuotaNow = 1714557600000;

TEST(QuotaRefreshReport, OutcomeAndRetry) {
  struct Case {
    std::string_view name;
    std::string_view request;
    std::optional<std::string_view> reading;
    bool no_reading;
    std::string_view report;
  };
  const Case cases[] = {
      {"no reading at all", R"({"requestId":"q1"})", std::nullopt, false,
       R"({"requestId":"q1","outcome":"unsupported","retryAfterMs":0})"},
      {"no meter", R"({"requestId":"q1"})", R"({"quotaRefresh":{"rateLimited":true}})", true,
       R"({"requestId":"q1","outcome":"failed","retryAfterMs":0})"},
      {"rateLimited before the login status", R"({"requestId":null})",
       R"({"quotaRefresh":{"status":"not_logged_in","rateLimited":true}})", false,
       R"({"requestId":null,"outcome":"rate_limited","retryAfterMs":0})"},
      {"login lapsed", "{}", R"({"quotaRefresh":{"status":"unauthorized"}})", false,
       R"({"outcome":"needs_auth","retryAfterMs":0})"},
      {"rate limited status", "{}", R"({"quotaRefresh":{"status":"rate_limited"}})", false,
       R"({"outcome":"rate_limited","retryAfterMs":0})"},
      {"fromCache true", "{}", R"({"quotaRefresh":{"fromCache":true}})", false,
       R"({"outcome":"cooldown","retryAfterMs":0})"},
      {"fromCache text", "{}", R"({"quotaRefresh":{"fromCache":"true"}})", false,
       R"({"outcome":"unchanged","retryAfterMs":0})"},
      {"throttled", "{}", R"({"quotaRefresh":{"status":"throttled"}})", false,
       R"({"outcome":"cooldown","retryAfterMs":0})"},
      {"eligible in 90 s", "{}",
       R"({"quotaRefresh":{"nextRefreshEligibleAt":"2024-05-01T10:01:30Z"}})", false,
       R"({"outcome":"unchanged","retryAfterMs":90000})"},
      {"eligible in the past", "{}",
       R"({"quotaRefresh":{"nextRefreshEligibleAt":"2024-05-01T09:00:00Z"}})", false,
       R"({"outcome":"unchanged","retryAfterMs":0})"},
      {"zero falls back", "{}",
       R"({"quotaRefresh":{"nextRefreshEligibleAt":0,"nextEligibleAt":"2024-05-01T10:00:01Z"}})",
       false, R"({"outcome":"unchanged","retryAfterMs":1000})"},
      {"text without digits", "{}", R"({"quotaRefresh":{"nextEligibleAt":"later"}})", false,
       R"({"outcome":"unchanged","retryAfterMs":0})"},
      {"a number", "{}", R"({"quotaRefresh":{"nextEligibleAt":1714557700000}})", false,
       R"({"outcome":"unchanged","retryAfterMs":0})"},
      {"a request that is no object", "7", std::nullopt, false,
       R"({"outcome":"unsupported","retryAfterMs":0})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JsValue request = json_for_test(c.request);
    std::optional<JsValue> reading;
    if (c.reading) {
      reading = json_for_test(*c.reading);
    }
    auto got = quota_refresh_report(&request, reading ? &*reading : nullptr, c.no_reading,
                                    kQuotaNow);
    ASSERT_TRUE(got.has_value()) << got.error().display();
    EXPECT_EQ(base::js::stringify(*got), c.report);
  }
}

TEST(QuotaRefreshReport, Failures) {
  const JsValue null_request(nullptr), request = json_for_test("{}");
  const JsValue bad_time = json_for_test(R"({"quotaRefresh":{"nextEligibleAt":"2024-13-01"}})");
  struct Case {
    std::string_view name;
    const JsValue* request;
    const JsValue* reading;
    LifecycleError error;
  };
  const Case cases[] = {
      {"absent request", nullptr, nullptr,
       LifecycleError::thrown("Cannot read properties of undefined (reading 'requestId')")},
      {"null request", &null_request, nullptr,
       LifecycleError::thrown("Cannot read properties of null (reading 'requestId')")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = quota_refresh_report(c.request, c.reading, false, kQuotaNow);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.error);
  }
  auto refused = quota_refresh_report(&request, &bad_time, false, kQuotaNow);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, LifecycleErrorKind::NotDecidedNatively);
}

TEST(HeartbeatUpdate, MarksTheLifecycleAuthenticated) {
  const JsValue at("2024-05-01T10:00:00.000Z");
  const JsValue lifecycle =
      json_for_test(R"({"status":"ready","lastHeartbeatAt":"old","error":null})");
  auto got = apply_heartbeat_update(&lifecycle, &at);
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ(base::js::stringify(**got),
            R"({"status":"ready","lastHeartbeatAt":"2024-05-01T10:00:00.000Z","error":null,)"
            R"("heartbeatAuthenticated":true})");
  const JsValue empty("");
  got = apply_heartbeat_update(&empty, &at);
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ(**got, JsValue(""));
  got = apply_heartbeat_update(nullptr, &at);
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->has_value());
  const JsValue astral("\U0001F600");
  EXPECT_FALSE(apply_heartbeat_update(&astral, &at).has_value());
}

}  // namespace
}  // namespace orrery_client::worker_daemon::lifecycle
