#pragma once
// Small reads of JSON values shared by the flow document checks, the flow-host rewrite and the
// flow actor input: a member by exact key, and the upstream flow host's truthiness.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace workflow_engine::json_access {

// The member `key` of `object`, or null when `object` is not an object or lacks it.
[[nodiscard]] inline const nlohmann::json* member(const nlohmann::json& object,
                                                  std::string_view key) {
  if (!object.is_object()) {
    return nullptr;
  }
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

[[nodiscard]] inline nlohmann::json* member(nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) {
    return nullptr;
  }
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The member `key` when it is an object, else null.
[[nodiscard]] inline const nlohmann::json* object_member(const nlohmann::json& object,
                                                         std::string_view key) {
  const nlohmann::json* value = member(object, key);
  return value != nullptr && value->is_object() ? value : nullptr;
}

// True when `value` is a number equal to zero (0, -0, 0.0).
[[nodiscard]] inline bool is_zero_number(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::number_unsigned:
      return value.get<std::uint64_t>() == 0;
    case nlohmann::json::value_t::number_integer:
      return value.get<std::int64_t>() == 0;
    case nlohmann::json::value_t::number_float:
      return value.get<double>() == 0.0;
    default:
      return false;
  }
}

// The upstream flow host's truthiness: null, false, a number equal to zero and the empty string
// are falsy; everything else, empty arrays and objects included, is truthy.
[[nodiscard]] inline bool truthy(const nlohmann::json& value) {
  if (value.is_null() || value.is_discarded()) {
    return false;
  }
  if (value.is_boolean()) {
    return value.get<bool>();
  }
  if (value.is_number()) {
    return !is_zero_number(value);  // NaN cannot be read from JSON text
  }
  if (value.is_string()) {
    return !value.get_ref<const std::string&>().empty();
  }
  return true;
}

}  // namespace workflow_engine::json_access
