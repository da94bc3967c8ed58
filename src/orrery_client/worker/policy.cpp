#include "orrery_client/worker/policy.hpp"

#include <memory>
#include <string>
#include <vector>

#include <re2/re2.h>

#include "region_gate/policy/js_reading.hpp"

namespace orrery_client::worker::policy {
namespace {

// One rule: the pattern over lower-cased text and its class (none for a task refusal).
struct RuleSource {
  std::string_view pattern;
  std::optional<std::string_view> failure_class;
};

// In order: the first match decides, so specific wordings sit before broad ones. RE2's \b is
// the ASCII word boundary these rules ask for. Rule one carries its own ^ anchor.
constexpr RuleSource kRules[] = {
    {R"(^(?:scope_required|sandbox_[a-z0-9_]+|container_required|workspace_transfer_refused|forge_failed|flow_failed|app_failed)\b)",
     std::nullopt},
    {R"(empty output|empty completion|returned empty)", kExecutorEmptyOutput},
    {R"(token_revoked|token (?:has been |was )?revoked|refresh token (?:has been |was )?(?:revoked|reused)|refresh_token_reused|log out and sign in again)",
     kAuthExpired},
    {R"(insufficient_quota|exceeded your current quota|billing hard limit|billing_hard_limit|check your plan and billing|credit_balance_exhausted|no credits remaining|spending cap|spend cap|monthly spending limit|(?:weekly|monthly|daily|7-day\)?) usage limit)",
     kQuotaExhausted},
    {"余额不足|无可用资源包|请充值|账户已欠费", kQuotaExhausted},
    {R"(rate.?limit|\b429\b|too many requests|overloaded)", kRateLimited},
    {R"(models_manager|refresh available models|timeout waiting for child process)",
     kModelRefreshTimeout},
    {R"(\(idle phase|idle budget|no observable activity for [0-9]+|timed out after [0-9]+(?:ms|s)\b|execution timed out|executor timeout)",
     kExecutionTimeout},
    {R"(quota|usage limit|exhaust|insufficient (?:balance|credit|quota)|used all (?:available )?credits|reached (?:its|your|the) monthly spending limit|payment required|\b402\b)",
     kQuotaExhausted},
    {R"(\b401\b|\b403\b|unauthor|auth(?:entication)? (?:failed|expired)|expired|invalid api key|login|credential)",
     kAuthExpired},
    {R"(\bapi (?:unavailable|[45][0-9][0-9]\b))", kProviderUnavailable},
    {R"(enoent|not found|command not found|unknown local executor|spawn|no such file|timed out)",
     kCliUnavailable},
};

struct Rule {
  std::unique_ptr<const RE2> pattern;
  std::optional<std::string_view> failure_class;
};

const std::vector<Rule>& rules() {
  // Built once; a function-local static is initialised under the compiler's once-only guard.
  static const std::vector<Rule> table = [] {
    std::vector<Rule> built;
    RE2::Options options;
    options.set_log_errors(false);
    for (const RuleSource& source : kRules) {
      // The patterns are constants RE2 accepts; the classification tests reach every rule.
      built.push_back(
          Rule{std::make_unique<const RE2>(source.pattern, options), source.failure_class});
    }
    return built;
  }();
  return table;
}

}  // namespace

std::optional<std::string_view> classify_executor_failure(std::string_view error) {
  const std::string lowered = region_gate::policy::js_lower(error);
  for (const Rule& rule : rules()) {
    if (RE2::PartialMatch(lowered, *rule.pattern)) {
      return rule.failure_class;
    }
  }
  return std::nullopt;
}

}  // namespace orrery_client::worker::policy
