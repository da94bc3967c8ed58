#include "local_gateway/hand_admit/answers.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/js/json.hpp"
#include "base/js/string.hpp"
#include "base/utf8_lossy.hpp"
#include "base/v8json.hpp"
#include "local_gateway/answers.hpp"
#include "local_gateway/tray/answers.hpp"
#include "region_gate/policy/js_reading.hpp"

namespace local_gateway::hand_admit {

using base::js::JsObject;
using base::js::JsValue;

http_server::Response respond(unsigned status, const JsObject& object) {
  return tray::json_response(status, JsValue(object));
}

JsObject obj_with_served_by(std::vector<std::pair<std::string, JsValue>> fields) {
  JsObject object;
  for (auto& [key, value] : fields) {
    object.set(key, std::move(value));
  }
  object.set(kServedBy, JsValue(kLocalGateway));
  return object;
}

http_server::Response error_answer(unsigned status, std::string_view message) {
  return respond(status, obj_with_served_by({{"error", JsValue(message)}}));
}

http_server::Response unsupported(std::string_view reason) {
  return error_answer(502, fmt::format("{}{}", tray::kUnsupportedPrefix, reason));
}

std::string trimmed_text(std::string_view body) {
  const std::string text = base::utf8_lossy::decode(body);
  return std::string(base::js::js_trim(text));
}

std::variant<JsValue, InvalidJson, UnsupportedJson> parse_body(std::string_view text) {
  auto parsed = base::v8json::json_parse(text);
  if (auto* value = std::get_if<JsValue>(&parsed)) {
    return std::move(*value);
  }
  if (std::holds_alternative<base::v8json::SyntaxError>(parsed)) {
    return InvalidJson{};
  }
  // The error message could not be worded exactly, but the caller only needs to know that the
  // text is not JSON: the value-only reader tells.
  auto value = base::v8json::json_parse_value(text);
  if (value && value->has_value()) {
    return std::move(**value);
  }
  if (value) {
    return InvalidJson{};
  }
  return UnsupportedJson{std::move(std::get<base::v8json::Unsupported>(parsed).reason)};
}

std::string string_or_empty(const JsValue* value) {
  if (value == nullptr || !value->truthy()) {
    return {};
  }
  return value->to_js_string();
}

double js_number(const JsValue* value) {
  if (value == nullptr) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  if (value->is<std::nullptr_t>()) {
    return 0;
  }
  if (const bool* flag = value->get_if<bool>()) {
    return *flag ? 1 : 0;
  }
  if (const double* number = value->get_if<double>()) {
    return *number;
  }
  if (value->is<JsObject>()) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  return region_gate::policy::js_number(value->to_js_string());
}

}  // namespace local_gateway::hand_admit
