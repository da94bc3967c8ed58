// The support operations the pairing steps share: setup ids, agent failures, JavaScript property
// reads of Cloud answers, the retry rule and redacted log records.

#include "local_gateway/satellite/brain_hand/agent.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/js/json.hpp"
#include "base/js/string.hpp"
#include "base/js/utf8.hpp"
#include "local_gateway/satellite/brain_hand/store.hpp"

namespace local_gateway::satellite::brain_hand::agent {
namespace {

using base::js::JsArray;
using base::js::JsObject;
using base::js::JsValue;
using js::JsError;
using js::PairFail;

constexpr std::array<std::string_view, 12> kRetryableCodes = {
    "http_401",
    "http_403",
    "http_502",
    "http_503",
    "http_504",
    kCodeNotReady,
    "relay_unreachable",
    "device_session_unbound",
    kCodeAlreadyAdmitted,
    kCodeCredentialMissing,
    kCodeResponseUnreadable,
    "worker_service_credential_unavailable",
};

bool setup_id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

}  // namespace

void ConfirmStage::set(std::string_view stage) {
  std::lock_guard lock(mutex_);
  stage_ = std::string(stage);
}

std::string ConfirmStage::get() const {
  std::lock_guard lock(mutex_);
  return stage_;
}

std::expected<std::string, JsError> assert_setup_id(std::string_view text) {
  const std::string_view id = base::js::js_trim(text);
  if (id.size() >= 5 && id.size() <= 164 && id.starts_with("bhs_") &&
      std::all_of(id.begin() + 4, id.end(), setup_id_char)) {
    return std::string(id);
  }
  return std::unexpected(
      fail(fmt::format(fmt::runtime(kSetupIdInvalidText), text), kCodeSetupIdInvalid));
}

JsError fail(std::string_view message, std::string_view code) {
  return JsError::error(fmt::format("{}{}", kAgentPrefix, message), std::string(code));
}

std::expected<std::optional<JsValue>, JsError> read(const std::optional<JsValue>& value,
                                                    std::string_view key) {
  if (!value || value->is<base::js::JsUndefined>()) {
    return std::unexpected(
        JsError::type_error(fmt::format(fmt::runtime(kReadOfUndefinedText), key)));
  }
  if (value->is<std::nullptr_t>()) {
    return std::unexpected(JsError::type_error(fmt::format(fmt::runtime(kReadOfNullText), key)));
  }
  return js::prop_of(*value, key);
}

JsValue or_null(const std::optional<JsValue>& value) {
  if (!value || value->is<base::js::JsUndefined>()) {
    return JsValue();
  }
  return *value;
}

std::string stringify_or_null(const std::optional<JsValue>& value) {
  return base::js::stringify(or_null(value));
}

std::string Agent::status_of(const JsValue& setup) {
  const auto* object = setup.get_if<JsObject>();
  if (object == nullptr) {
    return std::string(js::kUndefinedText);
  }
  const JsValue* status = object->get("status");
  return status != nullptr ? status->to_js_string() : std::string(js::kUndefinedText);
}

JsValue setup_of(const JsValue& answer) {
  if (const JsValue* setup = answer.prop("setup"); setup != nullptr && setup->truthy()) {
    return *setup;
  }
  return answer;
}

PairFail from_seal(const js::SealError& error) {
  if (error.kind == js::SealError::Kind::Unsupported) {
    return PairFail::unsupported_case(error.text);
  }
  return PairFail::of(JsError::error(error.text));
}

bool is_retryable_pairing_failure(const JsError& error) {
  if (error.code && !error.code->empty()) {
    return std::find(kRetryableCodes.begin(), kRetryableCodes.end(), *error.code) !=
           kRetryableCodes.end();
  }
  return error.name == "AbortError" || error.name == "FetchError" || error.name == "TypeError";
}

std::string log_record(
    const std::vector<std::pair<std::string_view, std::optional<JsValue>>>& pairs) {
  JsObject record;
  for (const auto& [key, value] : pairs) {
    if (!value || value->is<base::js::JsUndefined>()) {
      continue;
    }
    const auto* text = value->get_if<std::string>();
    if (text != nullptr && text->starts_with(store::kPairingPrefix)) {
      record.set(key, JsValue(kRedacted));
    } else {
      record.set(key, *value);
    }
  }
  return base::js::stringify(JsValue(std::move(record)));
}

std::expected<std::vector<JsValue>, PairFail> sorted_copy(const std::optional<JsValue>& value) {
  const auto* array = value ? value->get_if<JsArray>() : nullptr;
  if (array == nullptr) {
    return std::unexpected(PairFail::unsupported_case(std::string(kNotArrayCapabilities)));
  }
  std::vector<std::pair<std::string, JsValue>> keyed;
  keyed.reserve(array->size());
  std::vector<JsValue> undefined_tail;
  for (const JsValue& element : *array) {
    if (element.is<base::js::JsUndefined>()) {
      undefined_tail.push_back(element);  // the default sort puts undefined last
      continue;
    }
    keyed.emplace_back(element.to_js_string(), element);
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return base::js::cmp_utf16(a.first, b.first) == std::strong_ordering::less;
  });
  std::vector<JsValue> out;
  out.reserve(array->size());
  for (auto& [key, element] : keyed) {
    out.push_back(std::move(element));
  }
  for (JsValue& element : undefined_tail) {
    out.push_back(std::move(element));
  }
  return out;
}

}  // namespace local_gateway::satellite::brain_hand::agent
