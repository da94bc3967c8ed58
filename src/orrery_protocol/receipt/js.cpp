#include "orrery_protocol/receipt/js.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "base/js/string.hpp"
#include "base/js/json.hpp"
#include "base/js/number.hpp"
#include "base/js/utf8.hpp"
#include "base/js/value.hpp"

namespace orrery_protocol::receipt::js {
namespace {

namespace mirror = base::js;
using nlohmann::json;

bool falsy_number(const json& v) {
  if (v.is_number_float()) {
    const double d = v.get<double>();
    return d == 0.0 || std::isnan(d);
  }
  return v.is_number_unsigned() ? v.get<std::uint64_t>() == 0 : v.get<std::int64_t>() == 0;
}

}  // namespace

std::string js_number_to_string(double x) {
  return mirror::number_to_string(x);
}

std::string js_string(const nlohmann::json* value) {
  if (value == nullptr) {
    return "undefined";
  }
  if (value->is_string()) {
    return value->get<std::string>();
  }
  return mirror::from_document(*value).to_js_string();
}

std::string_view js_trim(std::string_view text) {
  return base::js::js_trim(text);
}

bool truthy(const nlohmann::json* value) {
  if (value == nullptr || value->is_null()) {
    return false;
  }
  if (value->is_boolean()) {
    return value->get<bool>();
  }
  if (value->is_number()) {
    return !falsy_number(*value);
  }
  if (value->is_string()) {
    return !value->get_ref<const std::string&>().empty();
  }
  return true;
}

std::optional<std::string> trimmed_str(const nlohmann::json* value) {
  if (value == nullptr || !value->is_string()) {
    return std::nullopt;
  }
  const auto trimmed = js_trim(value->get_ref<const std::string&>());
  if (trimmed.empty()) {
    return std::nullopt;
  }
  return std::string(trimmed);
}

std::string trimmed_string_or_empty(const nlohmann::json* value) {
  if (!truthy(value)) {
    return std::string();
  }
  return std::string(js_trim(js_string(value)));
}

const nlohmann::json* js_or(const nlohmann::json* a, const nlohmann::json* b) {
  return truthy(a) ? a : b;
}

const nlohmann::json* get(const nlohmann::json* value, std::string_view key) {
  if (value == nullptr || !value->is_object()) {
    return nullptr;
  }
  const auto it = value->find(key);
  return it == value->end() ? nullptr : &*it;
}

const nlohmann::json* packet_scope(const nlohmann::json* packet) {
  if (packet == nullptr) {
    return nullptr;
  }
  if (!packet->is_object()) {
    return truthy(packet) ? packet : nullptr;
  }
  if (const auto* options = get(packet, "executionOptions"); truthy(options)) {
    return options;
  }
  if (const auto* scope = get(packet, "scope"); truthy(scope)) {
    return scope;
  }
  return packet;
}

}  // namespace orrery_protocol::receipt::js
