#include "local_gateway/satellite/brain_hand/js.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace local_gateway::satellite::brain_hand::js {

JsError JsError::type_error(std::string message) {
  return JsError{std::string(kTypeErrorName), std::move(message), std::nullopt};
}

JsError JsError::fetch_failed() {
  return type_error(std::string(kFetchFailed));
}

JsError JsError::error(std::string message, std::optional<std::string> code) {
  return JsError{std::string(kErrorName), std::move(message), std::move(code)};
}

std::string JsError::code_or(std::string_view fallback) const {
  if (code && !code->empty()) {
    return *code;
  }
  return std::string(fallback);
}

std::string JsError::diagnostic() const {
  return fmt::format("JsError {{ name: {}, message: {}, code: {} }}", base::debug_quoted(name),
                     base::debug_quoted(message),
                     code ? fmt::format("Some({})", base::debug_quoted(*code)) : "None");
}

PairFail PairFail::of(JsError error) {
  PairFail f;
  f.kind = Kind::Js;
  f.js = std::move(error);
  return f;
}

PairFail PairFail::unsupported_case(std::string reason) {
  PairFail f;
  f.kind = Kind::Unsupported;
  f.unsupported = std::move(reason);
  return f;
}

const std::string& PairFail::text() const {
  return kind == Kind::Js ? js.message : unsupported;
}

std::string PairFail::diagnostic() const {
  if (kind == Kind::Js) {
    return fmt::format("Js({})", js.diagnostic());
  }
  return fmt::format("Unsupported({})", base::debug_quoted(unsupported));
}

SealError SealError::thrown(std::string text) {
  return SealError{Kind::Thrown, std::move(text)};
}

SealError SealError::unsupported_case(std::string text) {
  return SealError{Kind::Unsupported, std::move(text)};
}

std::string SealError::diagnostic() const {
  return fmt::format("{}({})", kind == Kind::Thrown ? "Thrown" : "Unsupported",
                     base::debug_quoted(text));
}

std::string js_string_of(const std::optional<base::js::JsValue>& value) {
  return value ? value->to_js_string() : std::string(kUndefinedText);
}

std::string js_string_of(const base::js::JsValue* value) {
  return value != nullptr ? value->to_js_string() : std::string(kUndefinedText);
}

std::string string_or_empty(const std::optional<base::js::JsValue>& value) {
  return value && value->truthy() ? value->to_js_string() : std::string();
}

std::string string_or_empty(const base::js::JsValue* value) {
  return value != nullptr && value->truthy() ? value->to_js_string() : std::string();
}

std::optional<base::js::JsValue> prop_of(const base::js::JsValue& value, std::string_view key) {
  if (const base::js::JsValue* found = value.prop(key)) {
    return *found;
  }
  return std::nullopt;
}

}  // namespace local_gateway::satellite::brain_hand::js
