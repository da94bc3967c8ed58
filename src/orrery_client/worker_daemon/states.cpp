#include "orrery_client/worker_daemon/states.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <string>

#include <re2/re2.h>

#include "base/js/utf8.hpp"
#include "base/text.hpp"
#include "orrery_client/worker/policy.hpp"
#include "orrery_client/worker_daemon/lifecycle/values.hpp"

namespace orrery_client::worker_daemon::states {
namespace {

using base::js::JsObject;
using base::js::JsValue;
namespace policy = orrery_client::worker::policy;

// The upstream patterns are rewritten for RE2: \s becomes the Unicode White_Space set and \d the
// Unicode decimal digits, as the upstream engine reads them; \b stays RE2's ASCII word boundary.
constexpr std::string_view kWhiteSpace =
    R"(\t\n\x{0B}\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})";
constexpr std::string_view kNumber = R"((\p{Nd}+(?:\.\p{Nd}+)?))";
constexpr std::string_view kUnitAlternatives =
    R"((ms|milliseconds?|s|secs?|seconds?|m|mins?|minutes?)?\b)";

// A failure of the task itself, never of the provider.
constexpr std::string_view kTaskFailurePattern =
    R"((?i)^(?:Error: )?(?:scope_required|sandbox_[a-z0-9_]+|container_required|workspace_transfer_refused|forge_failed|flow_failed|app_failed)\b)";

std::string concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) {
    out += part;
  }
  return out;
}

// A network failure worth a retry.
std::string transient_network_pattern() {
  return concat(
      {R"((?i)\b(?:ECONNRESET|ECONNREFUSED|ETIMEDOUT|EAI_AGAIN|ENETUNREACH|EHOSTUNREACH)\b)",
       R"(|\b(?:HTTP|API)[)", kWhiteSpace, R"(]+50[0234]\b)"});
}

// Retry phrases: group 1 the number, group 2 the unit.
std::string retry_after_pattern() {
  return concat({R"((?i)retry[- ]after[:)", kWhiteSpace, "]+", kNumber, "[", kWhiteSpace, "]*",
                 kUnitAlternatives});
}
std::string try_again_pattern() {
  return concat({R"((?i)try again in[)", kWhiteSpace, "]+", kNumber, "[", kWhiteSpace, "]*",
                 kUnitAlternatives});
}

constexpr double kMinRecheckMs = 5000;
constexpr double kMaxRecheckMs = 3600000;
constexpr double kShortRecheckMs = 60000;
constexpr double kLongRecheckMs = 300000;

// Compiled patterns, built once on first use and read-only afterwards.
struct Patterns {
  RE2 task_failure{kTaskFailurePattern};
  RE2 transient_network{transient_network_pattern()};
  RE2 retry_after{retry_after_pattern()};
  RE2 try_again{try_again_pattern()};
};

const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

bool is_degraded(std::string_view word) {
  return word == kRateLimited || word == kQuotaExhausted || word == kModelRefreshTimeout ||
         word == kProviderTemporarilyUnavailable;
}

// The text before the first space; nothing for an empty text.
std::optional<std::string_view> first_word(std::string_view text) {
  if (text.empty()) {
    return std::nullopt;
  }
  return text.substr(0, text.find(' '));
}

// The static constant equal to `word` when it is one of the words that decide by first word.
std::optional<std::string_view> degraded_constant(std::string_view word) {
  for (std::string_view known :
       {kRateLimited, kQuotaExhausted, kModelRefreshTimeout, kProviderTemporarilyUnavailable}) {
    if (word == known) {
      return known;
    }
  }
  return std::nullopt;
}

bool disabling_word(std::string_view word) {
  return word == policy::kAuthExpired || word == policy::kCliUnavailable ||
         word == policy::kProviderUnavailable || word == policy::kModelRefreshTimeout ||
         word == policy::kExecutorEmptyOutput;
}

// A retry number: a value whose Number() is finite and above zero.
std::optional<double> retry_number(const std::optional<JsValue>& value) {
  if (!value) {
    return std::nullopt;
  }
  auto number = lifecycle::to_number(&*value);
  if (!number || !std::isfinite(*number) || *number <= 0) {
    return std::nullopt;
  }
  return *number;
}

// Copies a member unless it is missing or null.
std::optional<JsValue> member(const JsValue& detail, std::string_view key) {
  const JsValue* value = detail.prop(key);
  if (value == nullptr || value->is<std::nullptr_t>()) {
    return std::nullopt;
  }
  return *value;
}

// The retry phrase of a hint text in milliseconds.
std::optional<double> retry_from_text(std::string_view hint) {
  re2::StringPiece number;
  re2::StringPiece unit;
  const re2::StringPiece input(hint.data(), hint.size());
  if (!RE2::PartialMatch(input, patterns().retry_after, &number, &unit) &&
      !RE2::PartialMatch(input, patterns().try_again, &number, &unit)) {
    return std::nullopt;
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size() || !std::isfinite(value) ||
      value <= 0) {
    return std::nullopt;
  }
  const std::string lowered =
      unit.data() == nullptr ? std::string("s") : base::ascii_lower(std::string_view(unit));
  double multiplier = 1000;
  if (lowered.starts_with("ms") || lowered.starts_with("milli")) {
    multiplier = 1;
  } else if (lowered.starts_with("m")) {
    multiplier = 60000;
  }
  return std::floor(value * multiplier + 0.5);
}

}  // namespace

std::optional<Failure> Failure::from_detail(const JsValue& detail) {
  const JsValue* text = detail.prop(kTextKey);
  if (text == nullptr || !text->is<std::string>()) {
    return std::nullopt;
  }
  Failure failure;
  failure.text = *text->get_if<std::string>();
  if (const JsValue* message = detail.prop(kMessageKey);
      message != nullptr && message->is<std::string>()) {
    failure.message = *message->get_if<std::string>();
  }
  const JsValue* is_string = detail.prop(kIsStringKey);
  failure.is_string = is_string != nullptr && is_string->is<bool>() && *is_string->get_if<bool>();
  failure.code = member(detail, kCodeKey);
  failure.status = member(detail, kStatusKey);
  failure.retry_after_ms = member(detail, kRetryAfterMsKey);
  failure.retry_after_seconds = member(detail, kRetryAfterSecondsKey);
  failure.retry_after = member(detail, kRetryAfterKey);
  return failure;
}

Failure Failure::error(std::string_view message,
                       std::optional<std::uint16_t> status,
                       std::optional<std::string_view> code) {
  Failure failure;
  failure.text = std::string(kErrorTextPrefix) + std::string(message);
  failure.message = std::string(message);
  if (code) {
    failure.code = JsValue(*code);
  }
  if (status) {
    failure.status = JsValue(static_cast<double>(*status));
  }
  return failure;
}

Failure Failure::reason(std::string_view text) {
  Failure failure;
  failure.text = std::string(text);
  failure.is_string = true;
  return failure;
}

JsValue Failure::as_js() const {
  if (is_string) {
    return JsValue(text);
  }
  JsObject out;
  out.set(kMessageKey, JsValue(message.value_or(std::string())));
  if (code) {
    out.set(kCodeKey, *code);
  }
  if (status) {
    out.set(kStatusKey, *status);
  }
  return JsValue(std::move(out));
}

std::optional<std::string_view> failure_reason(std::string_view text) {
  const re2::StringPiece input(text.data(), text.size());
  if (RE2::PartialMatch(input, patterns().task_failure)) {
    return std::nullopt;
  }
  if (auto word = first_word(text)) {
    if (auto degraded = degraded_constant(*word)) {
      return degraded;
    }
  }
  const std::optional<std::string_view> classified = policy::classify_executor_failure(text);
  if (classified &&
      (*classified == policy::kExecutionTimeout || *classified == policy::kQuotaExhausted ||
       *classified == policy::kAuthExpired || *classified == policy::kRateLimited)) {
    return classified;
  }
  if (RE2::PartialMatch(input, patterns().transient_network)) {
    return kProviderTemporarilyUnavailable;
  }
  return classified;
}

std::optional<std::string_view> degraded_reason(std::string_view text) {
  const auto reason = failure_reason(text);
  if (reason && is_degraded(*reason)) {
    return reason;
  }
  return std::nullopt;
}

bool should_disable(std::string_view text) {
  if (degraded_reason(text)) {
    return false;
  }
  if (auto word = first_word(text); word && disabling_word(*word)) {
    return true;
  }
  const auto classified = policy::classify_executor_failure(text);
  return classified && disabling_word(*classified);
}

bool is_login_failure(std::string_view text) {
  if (first_word(text) == policy::kAuthExpired) {
    return true;
  }
  return policy::classify_executor_failure(text) == policy::kAuthExpired;
}

bool transient_wallet(std::string_view text) {
  const auto reason = failure_reason(text);
  return reason == kRateLimited || reason == kQuotaExhausted;
}

std::optional<double> retry_after_ms(const Failure& failure) {
  if (auto ms = retry_number(failure.retry_after_ms)) {
    return std::floor(*ms + 0.5);
  }
  const auto& seconds_hint =
      failure.retry_after_seconds ? failure.retry_after_seconds : failure.retry_after;
  if (auto seconds = retry_number(seconds_hint)) {
    return std::floor(*seconds * 1000 + 0.5);
  }
  std::string_view hint;
  if (failure.message && !failure.message->empty()) {
    hint = *failure.message;
  } else if (failure.is_string) {
    hint = failure.text;
  }
  return retry_from_text(hint);
}

double degraded_recheck_delay_ms(std::string_view reason, std::optional<double> retry_ms) {
  if (retry_ms && std::isfinite(*retry_ms) && *retry_ms > 0) {
    return std::min(std::max(std::floor(*retry_ms + 0.5), kMinRecheckMs), kMaxRecheckMs);
  }
  if (reason == kRateLimited || reason == kModelRefreshTimeout ||
      reason == kProviderTemporarilyUnavailable) {
    return kShortRecheckMs;
  }
  return kLongRecheckMs;
}

}  // namespace orrery_client::worker_daemon::states
