#include "orrery_protocol/wire/js_domain.hpp"

#include <cmath>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "base/js/canonical.hpp"
#include "base/js/utf8.hpp"
#include "orrery_protocol/wire/canonical.hpp"

namespace orrery_protocol::wire {
namespace {

using Json = nlohmann::json;

// 2^63: the first magnitude a signed 64-bit integer cannot hold.
constexpr double kInt64Bound = 9223372036854775808.0;

Json js_number(double d) {
  if (d == 0) {
    return std::int64_t{0};
  }
  if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < kInt64Bound) {
    return static_cast<std::int64_t>(d);
  }
  return d;
}

}  // namespace

Json to_js_numbers(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer:
      return js_number(static_cast<double>(value.get<std::int64_t>()));
    case Json::value_t::number_unsigned:
      return js_number(static_cast<double>(value.get<std::uint64_t>()));
    case Json::value_t::number_float:
      return js_number(value.get<double>());
    case Json::value_t::array: {
      Json out = Json::array();
      for (const Json& element : value) {
        out.push_back(to_js_numbers(element));
      }
      return out;
    }
    case Json::value_t::object: {
      Json out = Json::object();
      for (const auto& [key, member] : value.items()) {
        out[key] = to_js_numbers(member);
      }
      return out;
    }
    default:
      return value;
  }
}

Json from_js_value(const base::js::JsValue& value) {
  switch (value.kind()) {
    case base::js::JsKind::Null:
    case base::js::JsKind::Undefined:
      return nullptr;
    case base::js::JsKind::Bool:
      return *value.get_if<bool>();
    case base::js::JsKind::Number:
      return js_number(*value.get_if<double>());
    case base::js::JsKind::String:
      return base::js::without_lone_surrogates(*value.get_if<std::string>());
    case base::js::JsKind::Array: {
      Json out = Json::array();
      for (const base::js::JsValue& element : *value.get_if<base::js::JsArray>()) {
        out.push_back(from_js_value(element));
      }
      return out;
    }
    case base::js::JsKind::Object: {
      Json out = Json::object();
      for (const base::js::JsEntry& entry : value.get_if<base::js::JsObject>()->entries) {
        if (!entry.value.is<base::js::JsUndefined>()) {
          out[base::js::without_lone_surrogates(entry.key)] = from_js_value(entry.value);
        }
      }
      return out;
    }
  }
  return nullptr;
}

bool channel_signature_matches(const Json& envelope,
                               std::string_view secret,
                               std::string_view given) {
  if (!envelope.is_object()) {
    return false;
  }
  base::js::JsValue value = base::js::from_document(envelope);
  value.get_if<base::js::JsObject>()->remove(kSigKey);
  std::string body;
  base::js::write_channel(body, value);
  const auto expected = hmac_hex(secret, body);
  return expected.has_value() && signatures_equal(*expected, given);
}

}  // namespace orrery_protocol::wire
