#include "orrery_client/worker_daemon/states.hpp"

#include <optional>
#include <string_view>

#include <gtest/gtest.h>

namespace orrery_client::worker_daemon::states {
namespace {

using base::js::JsObject;
using base::js::JsValue;

TEST(ProviderFailure, Classification) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> reason;
    bool disable;
    bool login;
    bool wallet;
  };
  const Case cases[] = {
      {"Error: scope_required in workspace", std::nullopt, false, false, false},
      {"sandbox_denied: 401 unauthorized", std::nullopt, false, false, false},
      {"rate_limited upstream busy", "rate_limited", false, false, true},
      {"rate_limited", "rate_limited", false, false, true},
      {"quota_exhausted", "quota_exhausted", false, false, true},
      {"model_refresh_timeout", "model_refresh_timeout", false, false, false},
      {"connect ECONNREFUSED 127.0.0.1", "provider_temporarily_unavailable", false, false, false},
      {"API 503 backend", "provider_temporarily_unavailable", false, false, false},
      {"http\u00a0502", "provider_temporarily_unavailable", false, false, false},
      {"XECONNRESET", std::nullopt, false, false, false},
      {"ETIMEDOUT after 401", "auth_expired", true, true, false},
      {"run timed out after 30s", "execution_timeout", false, false, false},
      {"Too many requests", "rate_limited", false, false, true},
      {"401 Unauthorized", "auth_expired", true, true, false},
      {"auth_expired", "auth_expired", true, true, false},
      {"auth_expired:detail", "auth_expired", true, true, false},
      {"cli_unavailable now", std::nullopt, true, false, false},
      {"provider_unavailable", std::nullopt, true, false, false},
      {"executor_empty_output", std::nullopt, true, false, false},
      {"model returned empty", "executor_empty_output", true, false, false},
      {"api unavailable", "provider_unavailable", true, false, false},
      {"sh: codex: command not found", "cli_unavailable", true, false, false},
      {"", std::nullopt, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(failure_reason(c.text), c.reason);
    const bool degraded = c.reason == "rate_limited" || c.reason == "quota_exhausted" ||
                          c.reason == "model_refresh_timeout" ||
                          c.reason == "provider_temporarily_unavailable";
    EXPECT_EQ(degraded_reason(c.text), degraded ? c.reason : std::nullopt);
    EXPECT_EQ(should_disable(c.text), c.disable);
    EXPECT_EQ(is_login_failure(c.text), c.login);
    EXPECT_EQ(transient_wallet(c.text), c.wallet);
  }
}

TEST(ProviderFailure, RetryAfter) {
  auto with = [](std::string_view message) {
    return Failure::error(message, std::nullopt, std::nullopt);
  };
  Failure ms_text = with("");
  ms_text.retry_after_ms = JsValue("1500");
  Failure zero_then_seconds = with("");
  zero_then_seconds.retry_after_ms = JsValue(0);
  zero_then_seconds.retry_after_seconds = JsValue(2);
  Failure seconds_win = with("");
  seconds_win.retry_after_seconds = JsValue(-1);
  seconds_win.retry_after = JsValue(9);
  Failure fallback = with("");
  fallback.retry_after = JsValue(0.0004);
  Failure thrown = Failure::reason("retry after 3");
  Failure object_ignores_text = with("");
  object_ignores_text.text = "retry after 3";
  struct Case {
    std::string_view name;
    Failure failure;
    std::optional<double> want;
  };
  const Case cases[] = {
      {"ms as text", ms_text, 1500},
      {"zero ms falls to seconds", zero_then_seconds, 2000},
      {"present seconds hide retryAfter", seconds_win, std::nullopt},
      {"retryAfter rounds", fallback, 0},
      {"try again in 20s", with("Rate limit reached. Try again in 20s."), 20000},
      {"minutes", with("retry-after: 2 minutes"), 120000},
      {"no unit is seconds", with("Retry after 1.5"), 1500},
      {"ms unit", with("try again in 250ms"), 250},
      {"milliseconds", with("Retry-After: 40 Milliseconds"), 40},
      {"min", with("try again in 3 min"), 180000},
      {"unit without word end reads as seconds", with("try again in 5 sx"), 5000},
      {"zero", with("retry after 0"), std::nullopt},
      {"no phrase", with("slow down"), std::nullopt},
      {"thrown string text", thrown, 3000},
      {"error object text unused", object_ignores_text, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(retry_after_ms(c.failure), c.want);
  }
}

TEST(ProviderFailure, RecheckDelay) {
  struct Case {
    std::string_view reason;
    std::optional<double> retry;
    double want;
  };
  const Case cases[] = {
      {"rate_limited", 1000, 5000},
      {"rate_limited", 7200000, 3600000},
      {"rate_limited", 12345.5, 12346},
      {"rate_limited", 0, 60000},
      {"rate_limited", std::nullopt, 60000},
      {"model_refresh_timeout", std::nullopt, 60000},
      {"provider_temporarily_unavailable", -5, 60000},
      {"quota_exhausted", std::nullopt, 300000},
      {"anything", std::nullopt, 300000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(degraded_recheck_delay_ms(c.reason, c.retry), c.want);
  }
}

TEST(ProviderFailure, RecordForms) {
  EXPECT_EQ(Failure::reason("boom").as_js(), JsValue("boom"));
  EXPECT_EQ(Failure::error("boom", std::nullopt, std::nullopt).as_js(),
            JsValue(base::js::object_from_entries({{"message", "boom"}})));
  const Failure full = Failure::error("boom", 429, "rate");
  EXPECT_EQ(full.text, "Error: boom");
  EXPECT_FALSE(full.is_string);
  EXPECT_EQ(full.as_js(), JsValue(base::js::object_from_entries(
                              {{"message", "boom"}, {"code", "rate"}, {"status", 429}})));

  EXPECT_FALSE(Failure::from_detail(JsValue(JsObject{})).has_value());
  EXPECT_FALSE(Failure::from_detail(JsValue(base::js::object_from_entries({{"text", 1}}))));
  auto read = Failure::from_detail(JsValue(base::js::object_from_entries({
      {"text", "x"},
      {"message", 5},
      {"isString", "true"},
      {"code", nullptr},
      {"status", 503},
      {"retryAfter", "7"},
  })));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->text, "x");
  EXPECT_EQ(read->message, std::nullopt);
  EXPECT_FALSE(read->is_string);
  EXPECT_FALSE(read->code.has_value());
  EXPECT_EQ(read->status, JsValue(503));
  EXPECT_EQ(retry_after_ms(*read), 7000);
  EXPECT_EQ(read->as_js(),
            JsValue(base::js::object_from_entries({{"message", ""}, {"status", 503}})));
  auto thrown = Failure::from_detail(
      JsValue(base::js::object_from_entries({{"text", "y"}, {"isString", true}})));
  ASSERT_TRUE(thrown.has_value());
  EXPECT_EQ(thrown->as_js(), JsValue("y"));
}

}  // namespace
}  // namespace orrery_client::worker_daemon::states
