#include "orrery_client/worker_daemon/lifecycle/values.hpp"

#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>
#include <utility>

#include "base/js/date.hpp"
#include "base/js/string.hpp"
#include "base/js/utf8.hpp"
#include "region_gate/time.hpp"

namespace orrery_client::worker_daemon::lifecycle {
namespace {

using base::js::JsArray;
using base::js::JsObject;
using base::js::JsValue;

constexpr std::string_view kToStringKey = "toString";
constexpr std::string_view kUndefinedText = "undefined";
constexpr std::string_view kObjectText = "[object Object]";
// Longest run of digits Date.parse still reads; a longer all-digit text is never a date here.
constexpr std::size_t kMaxDigitDateLength = 7;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// Appends String(element) as Array.prototype.join writes it: null as nothing.
std::expected<void, LifecycleError> append_joined(std::string& out, const JsValue& value) {
  if (value.is<std::nullptr_t>()) {
    return {};
  }
  auto converted = js_string(&value);
  if (!converted) {
    return std::unexpected(std::move(converted.error()));
  }
  out += *converted;
  return {};
}

// ToPrimitive of an operand of >: arrays and objects become their String(); absent stays absent.
std::expected<std::optional<JsValue>, LifecycleError> to_primitive(const JsValue* value) {
  if (value == nullptr) {
    return std::optional<JsValue>{};
  }
  if (value->is<JsArray>() || value->is<JsObject>()) {
    auto converted = js_string(value);
    if (!converted) {
      return std::unexpected(std::move(converted.error()));
    }
    return std::optional<JsValue>(JsValue(std::move(*converted)));
  }
  return std::optional<JsValue>(*value);
}

}  // namespace

const JsValue* member(const JsValue* value, std::string_view key) {
  return value != nullptr ? value->prop(key) : nullptr;
}

bool is_composite(const JsValue* value) {
  return value != nullptr && (value->is<JsArray>() || value->is<JsObject>());
}

bool is_true(const JsValue* value) {
  const bool* flag = value != nullptr ? value->get_if<bool>() : nullptr;
  return flag != nullptr && *flag;
}

bool is_text(const JsValue* value, std::string_view word) {
  const std::string* str = value != nullptr ? value->get_if<std::string>() : nullptr;
  return str != nullptr && *str == word;
}

bool truthy(const JsValue* value) {
  return value != nullptr && value->truthy();
}

JsValue or_null(const JsValue* a, const JsValue* b, const JsValue* c) {
  for (const JsValue* candidate : {a, b, c}) {
    if (truthy(candidate)) {
      return *candidate;
    }
  }
  return JsValue(nullptr);
}

JsValue or_text(const JsValue* value) {
  return truthy(value) ? *value : JsValue(std::string());
}

JsValue nullish(const JsValue* value) {
  return value != nullptr ? *value : JsValue(nullptr);
}

std::optional<std::string> text(const JsValue* value) {
  const std::string* str = value != nullptr ? value->get_if<std::string>() : nullptr;
  if (str == nullptr) {
    return std::nullopt;
  }
  const std::string_view trimmed = base::js::js_trim(*str);
  if (trimmed.empty()) {
    return std::nullopt;
  }
  return std::string(trimmed);
}

JsValue s(std::string_view text) {
  return JsValue(text);
}

std::expected<std::string, LifecycleError> js_string(const JsValue* value) {
  if (value == nullptr) {
    return std::string(kUndefinedText);
  }
  if (const JsArray* array = value->get_if<JsArray>()) {
    std::string out;
    for (std::size_t i = 0; i < array->size(); ++i) {
      if (i > 0) {
        out += ',';
      }
      auto appended = append_joined(out, (*array)[i]);
      if (!appended) {
        return std::unexpected(std::move(appended.error()));
      }
    }
    return out;
  }
  if (const JsObject* object = value->get_if<JsObject>()) {
    // An own "toString" of a JSON-born object is never callable, so String() throws.
    if (object->get(kToStringKey) != nullptr) {
      return std::unexpected(LifecycleError::thrown(kCannotConvertObject));
    }
    return std::string(kObjectText);
  }
  return value->to_js_string();
}

std::expected<double, LifecycleError> to_number(const JsValue* value) {
  if (value == nullptr) {
    return kNaN;
  }
  switch (value->kind()) {
    case base::js::JsKind::Undefined:
      return kNaN;
    case base::js::JsKind::Null:
      return 0.0;
    case base::js::JsKind::Bool:
      return *value->get_if<bool>() ? 1.0 : 0.0;
    case base::js::JsKind::Number:
      return *value->get_if<double>();
    case base::js::JsKind::String:
      return base::js::js_string_to_number(*value->get_if<std::string>());
    case base::js::JsKind::Array:
    case base::js::JsKind::Object:
      break;
  }
  auto converted = js_string(value);
  if (!converted) {
    return std::unexpected(std::move(converted.error()));
  }
  return base::js::js_string_to_number(*converted);
}

std::expected<bool, LifecycleError> greater(const JsValue* a, const JsValue* b) {
  auto left = to_primitive(a);
  if (!left) {
    return std::unexpected(std::move(left.error()));
  }
  auto right = to_primitive(b);
  if (!right) {
    return std::unexpected(std::move(right.error()));
  }
  const JsValue* l = left->has_value() ? &**left : nullptr;
  const JsValue* r = right->has_value() ? &**right : nullptr;
  if (l != nullptr && r != nullptr && l->is<std::string>() && r->is<std::string>()) {
    return base::js::cmp_utf16(*l->get_if<std::string>(), *r->get_if<std::string>()) > 0;
  }
  // Primitives never fail to convert.
  const double x = *to_number(l);
  const double y = *to_number(r);
  return x > y;
}

std::expected<void, LifecycleError> assign(JsObject& target, const JsValue* source) {
  if (source == nullptr) {
    return {};
  }
  auto spread = source->spread();
  if (!spread) {
    return std::unexpected(LifecycleError::not_decided_natively(spread.error()));
  }
  for (auto& entry : spread->entries) {
    target.set(entry.key, std::move(entry.value));
  }
  return {};
}

void set_opt(JsObject& target, const JsValue* value) {
  if (value == nullptr) {
    target.remove(kConnectionIdKey);
    return;
  }
  target.set(kConnectionIdKey, *value);
}

bool disabled_or_degraded(const JsValue* value) {
  const std::string* str = value != nullptr ? value->get_if<std::string>() : nullptr;
  return str != nullptr && (*str == kDisabled || *str == kDegraded);
}

bool iso_shaped(std::string_view text) {
  return base::js::iso_z_shaped(text);
}

std::expected<std::string, LifecycleError> iso_from_ms(double ms) {
  if (!std::isfinite(ms) || std::fabs(ms) > base::js::kMaxTimeValue) {
    return std::unexpected(LifecycleError::thrown(kInvalidTimeValue));
  }
  return region_gate::time::iso_from_ms(static_cast<std::int64_t>(std::trunc(ms)));
}

std::expected<std::string, LifecycleError> slice_units(std::string_view text, std::size_t n) {
  std::string cut;
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const base::js::Utf8Char ch = base::js::decode_utf8(text, pos);
    const std::size_t width = ch.code_point > 0xFFFF ? 2 : 1;
    if (units + width > n) {
      if (units < n) {
        // The character's high surrogate would be the last unit kept.
        return std::unexpected(LifecycleError::not_decided_natively(kSurrogateCut));
      }
      return cut;
    }
    base::js::append_utf8(cut, ch.code_point);
    units += width;
    pos += ch.length;
  }
  return std::string(text);
}

std::expected<double, LifecycleError> date_parse_text(std::string_view text) {
  bool all_digits = true;
  for (char c : text) {
    all_digits = all_digits && is_ascii_digit(c);
  }
  if (all_digits && text.size() > kMaxDigitDateLength) {
    return kNaN;
  }
  auto parsed = base::js::date_parse(text);
  if (!parsed) {
    return std::unexpected(LifecycleError::not_decided_natively(parsed.error()));
  }
  return parsed->value_or(kNaN);
}

std::expected<double, LifecycleError> date_parse_value(const JsValue* value) {
  auto converted = js_string(value);
  if (!converted) {
    return std::unexpected(std::move(converted.error()));
  }
  return date_parse_text(*converted);
}

std::expected<bool, LifecycleError> heartbeat_fresh(const JsValue* value, double now_ms) {
  auto at = date_parse_value(value);
  if (!at) {
    return std::unexpected(std::move(at.error()));
  }
  if (!std::isfinite(*at)) {
    return false;
  }
  const double age = now_ms - *at;
  return age >= 0 && age <= kHeartbeatFreshMs;
}

std::expected<JsValue, LifecycleError> unverified_error(std::string_view code,
                                                        std::string_view message) {
  auto cut = slice_units(message, kUnverifiedMessageUnits);
  if (!cut) {
    return std::unexpected(std::move(cut.error()));
  }
  JsObject out;
  out.set(kCodeKey, JsValue(code));
  out.set(kMessageKey, JsValue(std::move(*cut)));
  return JsValue(std::move(out));
}

JsValue disposition(std::string_view kind, JsValue lifecycle) {
  JsObject out;
  out.set(kKindKey, JsValue(kind));
  out.set(kLifecycleKey, std::move(lifecycle));
  return JsValue(std::move(out));
}

}  // namespace orrery_client::worker_daemon::lifecycle
