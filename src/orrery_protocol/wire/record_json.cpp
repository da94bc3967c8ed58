#include "orrery_protocol/wire/record_json.hpp"

#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace orrery_protocol::wire::record_json {
namespace {

using nlohmann::json;
namespace reader = hand::reader;

template <typename T>
hand::ReadResult<std::optional<T>> optional_of(const json* member,
                                               hand::ReadResult<T> (*conv)(const json&)) {
  if (member == nullptr || member->is_null()) {
    return std::optional<T>();
  }
  ORRERY_PROTOCOL_TRY(value, conv(*member));
  return std::optional<T>(std::move(value));
}

template <typename T>
hand::ReadResult<T> required_of(hand::ReadResult<const json*> member,
                                hand::ReadResult<T> (*conv)(const json&)) {
  if (!member) {
    return std::unexpected(std::move(member.error()));
  }
  return conv(**member);
}

template <typename T>
hand::ReadResult<T> or_fallback(const json* member,
                                T fallback,
                                hand::ReadResult<T> (*conv)(const json&)) {
  return member == nullptr ? hand::ReadResult<T>(std::move(fallback)) : conv(*member);
}

}  // namespace

hand::ReadError invalid_type(const nlohmann::json& value, std::string_view expected) {
  return reader::invalid_type(value, expected);
}

hand::ReadResult<std::string> as_string(const nlohmann::json& value) {
  return reader::read_string(value);
}

hand::ReadResult<bool> as_bool(const nlohmann::json& value) {
  return reader::read_bool(value);
}

hand::ReadResult<std::uint64_t> as_u64(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>();
  }
  ORRERY_PROTOCOL_TRY(
      v, reader::read_integer(value, 0, std::numeric_limits<std::int64_t>::max(), "u64"));
  return static_cast<std::uint64_t>(v);
}

hand::ReadResult<std::uint32_t> as_u32(const nlohmann::json& value) {
  ORRERY_PROTOCOL_TRY(
      v, reader::read_integer(value, 0, std::numeric_limits<std::uint32_t>::max(), "u32"));
  return static_cast<std::uint32_t>(v);
}

hand::ReadResult<std::int64_t> as_i64(const nlohmann::json& value) {
  return reader::read_integer(value, std::numeric_limits<std::int64_t>::min(),
                              std::numeric_limits<std::int64_t>::max(), "i64");
}

FieldReader::FieldReader(std::vector<std::string_view> keys, std::string name)
    : keys_(std::move(keys)), name_(std::move(name)) {}

hand::ReadResult<FieldReader> FieldReader::open(const nlohmann::json& value,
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

hand::ReadResult<const nlohmann::json*> FieldReader::need(std::string_view key) const {
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i] == key) {
      return fields_->require(i);
    }
  }
  return std::unexpected(reader::missing_field(key));
}

hand::ReadResult<std::string> FieldReader::string(std::string_view key) const {
  return required_of(need(key), &as_string);
}
hand::ReadResult<std::uint64_t> FieldReader::u64(std::string_view key) const {
  return required_of(need(key), &as_u64);
}
hand::ReadResult<std::uint32_t> FieldReader::u32(std::string_view key) const {
  return required_of(need(key), &as_u32);
}
hand::ReadResult<std::int64_t> FieldReader::i64(std::string_view key) const {
  return required_of(need(key), &as_i64);
}
hand::ReadResult<bool> FieldReader::flag(std::string_view key) const {
  return required_of(need(key), &as_bool);
}
hand::ReadResult<std::optional<std::string>> FieldReader::opt_string(std::string_view key) const {
  return optional_of(find(key), &as_string);
}
hand::ReadResult<std::optional<std::uint64_t>> FieldReader::opt_u64(std::string_view key) const {
  return optional_of(find(key), &as_u64);
}
hand::ReadResult<std::optional<std::uint32_t>> FieldReader::opt_u32(std::string_view key) const {
  return optional_of(find(key), &as_u32);
}
hand::ReadResult<bool> FieldReader::flag_or(std::string_view key, bool fallback) const {
  return or_fallback(find(key), fallback, &as_bool);
}
hand::ReadResult<std::uint64_t> FieldReader::u64_or(std::string_view key,
                                                    std::uint64_t fallback) const {
  return or_fallback(find(key), fallback, &as_u64);
}
hand::ReadResult<std::string> FieldReader::string_or_empty(std::string_view key) const {
  return or_fallback(find(key), std::string(), &as_string);
}

hand::ReadResult<std::vector<std::string>> FieldReader::strings_or_empty(
    std::string_view key) const {
  const json* member = find(key);
  if (member == nullptr) {
    return std::vector<std::string>();
  }
  return reader::read_strings(*member);
}

}  // namespace orrery_protocol::wire::record_json
