#include "orrery_protocol/wire/record_json.hpp"

#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace orrery_protocol::wire::record_json {
namespace {

using nlohmann::json;

std::string unexpected(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", value.get<double>());
    case json::value_t::string:
      return fmt::format("string {}", json(value.get<std::string>()).dump());
    case json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

template <typename T>
Read<std::optional<T>> optional_of(const json* member, Read<T> (*conv)(const json&)) {
  if (member == nullptr || member->is_null()) {
    return std::optional<T>();
  }
  auto r = conv(*member);
  if (!r) {
    return std::unexpected(std::move(r.error()));
  }
  return std::optional<T>(std::move(*r));
}

template <typename T>
Read<T> required_of(Read<const json*> member, Read<T> (*conv)(const json&)) {
  if (!member) {
    return std::unexpected(std::move(member.error()));
  }
  return conv(**member);
}

}  // namespace

RecordError invalid_type(const nlohmann::json& value, std::string_view expected) {
  return {fmt::format("invalid type: {}, expected {}", unexpected(value), expected)};
}

RecordError invalid_value(const nlohmann::json& value, std::string_view expected) {
  return {fmt::format("invalid value: {}, expected {}", unexpected(value), expected)};
}

RecordError missing_field(std::string_view key) {
  return {fmt::format("missing field `{}`", key)};
}

Read<std::string> as_string(const nlohmann::json& value) {
  if (!value.is_string()) {
    return std::unexpected(invalid_type(value, "a string"));
  }
  return value.get<std::string>();
}

Read<std::uint64_t> as_u64(const nlohmann::json& value) {
  // Values built in code hold non-negative integers as signed; read text holds them unsigned.
  if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
    return value.get<std::uint64_t>();
  }
  if (value.is_number_integer()) {
    return std::unexpected(invalid_value(value, "u64"));
  }
  return std::unexpected(invalid_type(value, "u64"));
}

Read<std::uint32_t> as_u32(const nlohmann::json& value) {
  auto wide = as_u64(value);
  if (wide && *wide <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<std::uint32_t>(*wide);
  }
  if (value.is_number_integer()) {
    return std::unexpected(invalid_value(value, "u32"));
  }
  return std::unexpected(invalid_type(value, "u32"));
}

Read<std::int64_t> as_i64(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() >
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected(invalid_value(value, "i64"));
    }
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  if (value.is_number_integer()) {
    return value.get<std::int64_t>();
  }
  return std::unexpected(invalid_type(value, "i64"));
}

Read<bool> as_bool(const nlohmann::json& value) {
  if (!value.is_boolean()) {
    return std::unexpected(invalid_type(value, "a boolean"));
  }
  return value.get<bool>();
}

FieldReader::FieldReader(const nlohmann::json& value,
                         std::string name,
                         std::vector<std::string_view> keys)
    : value_(&value), name_(std::move(name)), keys_(std::move(keys)) {}

Read<FieldReader> FieldReader::open(const nlohmann::json& value,
                                    std::string_view name,
                                    std::initializer_list<std::string_view> keys) {
  const std::string full = fmt::format("struct {}", name);
  if (!value.is_object() && !value.is_array()) {
    return std::unexpected(invalid_type(value, full));
  }
  return FieldReader(value, full, std::vector<std::string_view>(keys));
}

const nlohmann::json* FieldReader::find(std::string_view key) const {
  if (value_->is_object()) {
    const auto it = value_->find(key);
    return it == value_->end() ? nullptr : &*it;
  }
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i] == key) {
      return i < value_->size() ? &(*value_)[i] : nullptr;
    }
  }
  return nullptr;
}

Read<const nlohmann::json*> FieldReader::need(std::string_view key) const {
  if (const auto* member = find(key)) {
    return member;
  }
  if (value_->is_array()) {
    return std::unexpected(RecordError{fmt::format(
        "invalid length {}, expected {} with {} elements", value_->size(), name_, keys_.size())});
  }
  return std::unexpected(missing_field(key));
}

Read<std::string> FieldReader::string(std::string_view key) const {
  return required_of(need(key), &as_string);
}
Read<std::optional<std::string>> FieldReader::opt_string(std::string_view key) const {
  return optional_of(find(key), &as_string);
}
Read<std::uint64_t> FieldReader::u64(std::string_view key) const {
  return required_of(need(key), &as_u64);
}
Read<std::optional<std::uint64_t>> FieldReader::opt_u64(std::string_view key) const {
  return optional_of(find(key), &as_u64);
}
Read<std::uint32_t> FieldReader::u32(std::string_view key) const {
  return required_of(need(key), &as_u32);
}
Read<std::optional<std::uint32_t>> FieldReader::opt_u32(std::string_view key) const {
  return optional_of(find(key), &as_u32);
}
Read<std::int64_t> FieldReader::i64(std::string_view key) const {
  return required_of(need(key), &as_i64);
}
Read<bool> FieldReader::flag(std::string_view key) const {
  return required_of(need(key), &as_bool);
}

Read<bool> FieldReader::flag_or(std::string_view key, bool fallback) const {
  const json* member = find(key);
  return member == nullptr ? Read<bool>(fallback) : as_bool(*member);
}

Read<std::uint64_t> FieldReader::u64_or(std::string_view key, std::uint64_t fallback) const {
  const json* member = find(key);
  return member == nullptr ? Read<std::uint64_t>(fallback) : as_u64(*member);
}

Read<std::string> FieldReader::string_or_empty(std::string_view key) const {
  const json* member = find(key);
  return member == nullptr ? Read<std::string>(std::string()) : as_string(*member);
}

Read<std::vector<std::string>> FieldReader::strings_or_empty(std::string_view key) const {
  const json* member = find(key);
  std::vector<std::string> out;
  if (member == nullptr) {
    return out;
  }
  if (!member->is_array()) {
    return std::unexpected(invalid_type(*member, "a sequence"));
  }
  for (const auto& element : *member) {
    auto s = as_string(element);
    if (!s) {
      return std::unexpected(std::move(s.error()));
    }
    out.push_back(std::move(*s));
  }
  return out;
}

}  // namespace orrery_protocol::wire::record_json
