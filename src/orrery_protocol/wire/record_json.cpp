#include "orrery_protocol/wire/record_json.hpp"

#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace orrery_protocol::wire::record_json {
namespace {

using nlohmann::json;
namespace reader = hand::reader;

template <typename T>
Read<std::optional<T>> optional_of(const json* member, Read<T> (*conv)(const json&)) {
  if (member == nullptr || member->is_null()) {
    return std::optional<T>();
  }
  ORRERY_PROTOCOL_TRY(value, conv(*member));
  return std::optional<T>(std::move(value));
}

template <typename T>
Read<T> required_of(Read<const json*> member, Read<T> (*conv)(const json&)) {
  if (!member) {
    return std::unexpected(std::move(member.error()));
  }
  return conv(**member);
}

template <typename T>
Read<T> or_fallback(const json* member, T fallback, Read<T> (*conv)(const json&)) {
  return member == nullptr ? Read<T>(std::move(fallback)) : conv(*member);
}

}  // namespace

RecordError invalid_type(const nlohmann::json& value, std::string_view expected) {
  return reader::invalid_type(value, expected);
}

Read<std::string> as_string(const nlohmann::json& value) {
  return reader::read_string(value);
}

Read<bool> as_bool(const nlohmann::json& value) {
  return reader::read_bool(value);
}

Read<std::uint64_t> as_u64(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>();
  }
  ORRERY_PROTOCOL_TRY(
      v, reader::read_integer(value, 0, std::numeric_limits<std::int64_t>::max(), "u64"));
  return static_cast<std::uint64_t>(v);
}

Read<std::uint32_t> as_u32(const nlohmann::json& value) {
  ORRERY_PROTOCOL_TRY(
      v, reader::read_integer(value, 0, std::numeric_limits<std::uint32_t>::max(), "u32"));
  return static_cast<std::uint32_t>(v);
}

Read<std::int64_t> as_i64(const nlohmann::json& value) {
  return reader::read_integer(value, std::numeric_limits<std::int64_t>::min(),
                              std::numeric_limits<std::int64_t>::max(), "i64");
}

FieldReader::FieldReader(std::vector<std::string_view> keys, std::string name)
    : keys_(std::move(keys)), name_(std::move(name)) {}

Read<FieldReader> FieldReader::open(const nlohmann::json& value,
                                    std::string_view name,
                                    std::initializer_list<std::string_view> keys) {
  FieldReader out(std::vector<std::string_view>(keys), fmt::format("struct {}", name));
  // The field table borrows `keys_`, whose heap buffer stays put when the reader is moved.
  ORRERY_PROTOCOL_TRY(fields, reader::Fields::open(value, out.name_, out.keys_, false));
  out.fields_.emplace(std::move(fields));
  return out;
}

const nlohmann::json* FieldReader::find(std::string_view key) const {
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i] == key) {
      return fields_->get(i);
    }
  }
  return nullptr;
}

Read<const nlohmann::json*> FieldReader::need(std::string_view key) const {
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i] == key) {
      return fields_->require(i);
    }
  }
  return std::unexpected(reader::missing_field(key));
}

Read<std::string> FieldReader::string(std::string_view key) const {
  return required_of(need(key), &as_string);
}
Read<std::uint64_t> FieldReader::u64(std::string_view key) const {
  return required_of(need(key), &as_u64);
}
Read<std::uint32_t> FieldReader::u32(std::string_view key) const {
  return required_of(need(key), &as_u32);
}
Read<std::int64_t> FieldReader::i64(std::string_view key) const {
  return required_of(need(key), &as_i64);
}
Read<bool> FieldReader::flag(std::string_view key) const {
  return required_of(need(key), &as_bool);
}
Read<std::optional<std::string>> FieldReader::opt_string(std::string_view key) const {
  return optional_of(find(key), &as_string);
}
Read<std::optional<std::uint64_t>> FieldReader::opt_u64(std::string_view key) const {
  return optional_of(find(key), &as_u64);
}
Read<std::optional<std::uint32_t>> FieldReader::opt_u32(std::string_view key) const {
  return optional_of(find(key), &as_u32);
}
Read<bool> FieldReader::flag_or(std::string_view key, bool fallback) const {
  return or_fallback(find(key), fallback, &as_bool);
}
Read<std::uint64_t> FieldReader::u64_or(std::string_view key, std::uint64_t fallback) const {
  return or_fallback(find(key), fallback, &as_u64);
}
Read<std::string> FieldReader::string_or_empty(std::string_view key) const {
  return or_fallback(find(key), std::string(), &as_string);
}

Read<std::vector<std::string>> FieldReader::strings_or_empty(std::string_view key) const {
  const json* member = find(key);
  if (member == nullptr) {
    return std::vector<std::string>();
  }
  return reader::read_strings(*member);
}

}  // namespace orrery_protocol::wire::record_json
