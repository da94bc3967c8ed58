#include "orrery_client/worker/policy.hpp"

#include <optional>
#include <string_view>

#include <gtest/gtest.h>

namespace orrery_client::worker::policy {
namespace {

TEST(ClassifyExecutorFailure, FirstMatchingRuleDecides) {
  struct Case {
    std::string_view name;
    std::string_view error;
    std::optional<std::string_view> want;
  };
  const Case cases[] = {
      {"empty text", "", std::nullopt},
      {"nothing known", "something odd happened", std::nullopt},
      {"task refusal stops the search", "sandbox_denied: command not found", std::nullopt},
      {"task refusal in capitals", "SCOPE_REQUIRED timed out", std::nullopt},
      {"task refusal needs a word end", "flow_failedx: command not found", "cli_unavailable"},
      {"task refusal later in the text", "oops sandbox_denied: command not found",
       "cli_unavailable"},
      {"empty output beats auth", "401 returned empty", "executor_empty_output"},
      {"empty completion", "Empty completion from model", "executor_empty_output"},
      {"revoked token", "Your token has been revoked", "auth_expired"},
      {"reused refresh token", "refresh token was reused; quota", "auth_expired"},
      {"log out", "Please log out and sign in again", "auth_expired"},
      {"vendor quota beats rate", "insufficient_quota: rate limit", "quota_exhausted"},
      {"seven day limit", "you hit your 7-day) usage limit", "quota_exhausted"},
      {"weekly limit", "Weekly usage limit reached", "quota_exhausted"},
      {"chinese balance", "余额不足，请充值", "quota_exhausted"},
      {"chinese arrears", "账户已欠费", "quota_exhausted"},
      {"rate limit capitals", "RATE LIMIT exceeded", "rate_limited"},
      {"ratelimit joined", "ratelimited", "rate_limited"},
      {"status 429 at end", "request failed with status 429", "rate_limited"},
      {"429 inside digits", "id 14290 unknown", std::nullopt},
      {"429 inside letters then later rule", "x429y not found", "cli_unavailable"},
      {"too many requests", "Too Many Requests", "rate_limited"},
      {"overloaded", "Overloaded", "rate_limited"},
      {"models manager", "models_manager stalled", "model_refresh_timeout"},
      {"child process", "timeout waiting for child process", "model_refresh_timeout"},
      {"idle phase", "stopped (idle phase exceeded)", "execution_timeout"},
      {"idle phase needs parenthesis", "idle phase", std::nullopt},
      {"no activity", "no observable activity for 300 s", "execution_timeout"},
      {"timed out after seconds", "run timed out after 30s", "execution_timeout"},
      {"timed out after ms", "timed out after 1500ms", "execution_timeout"},
      {"timed out after needs unit end", "timed out after 30sec", "cli_unavailable"},
      {"bare timed out", "request timed out", "cli_unavailable"},
      {"executor timeout", "Executor timeout", "execution_timeout"},
      {"quota beats 401", "401 quota", "quota_exhausted"},
      {"payment required", "402 Payment Required", "quota_exhausted"},
      {"402 alone", "status 402", "quota_exhausted"},
      {"401 unauthorized", "401 Unauthorized", "auth_expired"},
      {"403", "HTTP 403", "auth_expired"},
      {"session expired", "session expired", "auth_expired"},
      {"invalid key", "Invalid API key", "auth_expired"},
      {"login", "please login", "auth_expired"},
      {"api unavailable", "API unavailable", "provider_unavailable"},
      {"api 503", "api 503", "provider_unavailable"},
      {"api 5030 no word end", "api 5030 error", std::nullopt},
      {"enoent", "spawn claude ENOENT", "cli_unavailable"},
      {"command not found", "sh: codex: command not found", "cli_unavailable"},
      {"unknown executor", "unknown local executor: x", "cli_unavailable"},
      {"no such file", "No such file or directory", "cli_unavailable"},
      {"ill-formed bytes", "\xff\xfe rate limit", "rate_limited"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classify_executor_failure(c.error), c.want);
  }
}

TEST(ClassifyExecutorFailure, LowerCasesBeyondAscii) {
  // Full Unicode lower-casing: the Kelvin sign becomes k, and Turkish dotted capital I
  // becomes i followed by a combining dot, which breaks the word "login".
  EXPECT_EQ(classify_executor_failure("\xC3\x89MPTY OUTPUT"), std::nullopt);  // É
  EXPECT_EQ(classify_executor_failure("EMPTY OUTPUT"), "executor_empty_output");
  EXPECT_EQ(classify_executor_failure("LOG\xC4\xB0N"), std::nullopt);
  EXPECT_EQ(classify_executor_failure("LOGIN"), "auth_expired");
}

}  // namespace
}  // namespace orrery_client::worker::policy
