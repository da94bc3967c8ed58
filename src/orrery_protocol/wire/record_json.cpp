#include "orrery_protocol/wire/record_json.hpp"

#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "workflow_protocol/codec/error.hpp"
#include "workflow_protocol/codec/record.hpp"
#include "workflow_protocol/codec/source.hpp"

namespace orrery_protocol::wire::record_json {
namespace {

using nlohmann::json;
namespace codec = workflow_protocol::codec;
namespace reader = hand::reader;
using Buffered = codec::Buffered;
using Kind = Buffered::Kind;

hand::ReadError from_codec(codec::ReadError error) {
  return hand::ReadError{error.text()};
}

// An integer within [min, max]; `type_name` names it in errors.
template <typename T>
hand::ReadResult<T> integer_of(const Buffered& value, std::string_view type_name) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
  constexpr auto kMin = static_cast<std::int64_t>(std::numeric_limits<T>::min());
  if (value.kind == Kind::Unsigned) {
    if (value.u64 > kMax) {
      return std::unexpected(
          from_codec(codec::invalid_value(codec::found::unsigned_integer(value.u64), type_name)));
    }
    return static_cast<T>(value.u64);
  }
  if (value.kind == Kind::Signed) {
    if (value.i64 < kMin) {
      return std::unexpected(
          from_codec(codec::invalid_value(codec::found::integer(value.i64), type_name)));
    }
    return static_cast<T>(value.i64);
  }
  return std::unexpected(invalid_type(value, type_name));
}

template <typename T>
hand::ReadResult<std::optional<T>> optional_of(const Buffered* member,
                                               hand::ReadResult<T> (*conv)(const Buffered&)) {
  if (member == nullptr || member->kind == Kind::Null) {
    return std::optional<T>();
  }
  ORRERY_PROTOCOL_TRY(value, conv(*member));
  return std::optional<T>(std::move(value));
}

template <typename T>
hand::ReadResult<T> required_of(hand::ReadResult<const Buffered*> member,
                                hand::ReadResult<T> (*conv)(const Buffered&)) {
  if (!member) {
    return std::unexpected(std::move(member.error()));
  }
  return conv(**member);
}

template <typename T>
hand::ReadResult<T> or_fallback(const Buffered* member,
                                T fallback,
                                hand::ReadResult<T> (*conv)(const Buffered&)) {
  return member == nullptr ? hand::ReadResult<T>(std::move(fallback)) : conv(*member);
}

}  // namespace

hand::ReadError invalid_type(const Buffered& value, std::string_view expected) {
  return from_codec(codec::invalid_type(codec::found::of(value), expected));
}

hand::ReadError invalid_type(const nlohmann::json& value, std::string_view expected) {
  return reader::invalid_type(value, expected);
}

Buffered buffered_of(const nlohmann::json& value) {
  // A tree source hands over any value as a buffered copy; it cannot fail.
  return std::move(*codec::tree_source(value)->take_buffered());
}

hand::ReadResult<nlohmann::json> tree_of(const Buffered& value) {
  const auto source = codec::buffered_source(value);
  json out;
  if (auto s = codec::read_tree_refusing_repeats(*source, out); !s) {
    return std::unexpected(from_codec(std::move(s.error())));
  }
  return out;
}

hand::ReadResult<std::string> as_string(const Buffered& value) {
  if (value.kind != Kind::String) {
    return std::unexpected(invalid_type(value, codec::expect::kString));
  }
  return value.text;
}

hand::ReadResult<bool> as_bool(const Buffered& value) {
  if (value.kind != Kind::Bool) {
    return std::unexpected(invalid_type(value, codec::expect::kBoolean));
  }
  return value.boolean;
}

hand::ReadResult<std::uint64_t> as_u64(const Buffered& value) {
  if (value.kind == Kind::Unsigned) {
    return value.u64;
  }
  return integer_of<std::uint64_t>(value, codec::expect::kU64);
}

hand::ReadResult<std::uint32_t> as_u32(const Buffered& value) {
  return integer_of<std::uint32_t>(value, codec::expect::kU32);
}

hand::ReadResult<std::int64_t> as_i64(const Buffered& value) {
  return integer_of<std::int64_t>(value, codec::expect::kI64);
}

hand::ReadResult<std::string> as_string(const nlohmann::json& value) {
  return as_string(buffered_of(value));
}
hand::ReadResult<bool> as_bool(const nlohmann::json& value) {
  return as_bool(buffered_of(value));
}
hand::ReadResult<std::uint64_t> as_u64(const nlohmann::json& value) {
  return as_u64(buffered_of(value));
}
hand::ReadResult<std::uint32_t> as_u32(const nlohmann::json& value) {
  return as_u32(buffered_of(value));
}
hand::ReadResult<std::int64_t> as_i64(const nlohmann::json& value) {
  return as_i64(buffered_of(value));
}

FieldReader::FieldReader(std::vector<std::string_view> keys, std::string name)
    : keys_(std::move(keys)), name_(std::move(name)) {}

hand::ReadResult<FieldReader> FieldReader::open(const nlohmann::json& value,
                                                std::string_view name,
                                                std::initializer_list<std::string_view> keys) {
  auto owned = std::make_shared<const Buffered>(buffered_of(value));
  ORRERY_PROTOCOL_TRY(out, open(*owned, name, keys));
  out.owned_ = std::move(owned);
  return out;
}

hand::ReadResult<FieldReader> FieldReader::open(const Buffered& value,
                                                std::string_view name,
                                                std::initializer_list<std::string_view> keys) {
  FieldReader out(std::vector<std::string_view>(keys), codec::struct_expectation(name));
  out.values_.assign(out.keys_.size(), nullptr);
  if (value.kind == Kind::Array) {
    if (value.elements.size() > out.keys_.size()) {
      return std::unexpected(from_codec(codec::invalid_length(
          value.elements.size(), codec::struct_elements(name, out.keys_.size()))));
    }
    out.from_array_ = true;
    out.array_length_ = value.elements.size();
    for (std::size_t i = 0; i < value.elements.size(); ++i) {
      out.values_[i] = &value.elements[i];
    }
    return out;
  }
  if (value.kind != Kind::Object) {
    return std::unexpected(invalid_type(value, out.name_));
  }
  for (std::size_t e = 0; e < value.entries.size(); ++e) {
    const auto& [key, member] = value.entries[e];
    for (std::size_t i = 0; i < out.keys_.size(); ++i) {
      if (out.keys_[i] != key) {
        continue;
      }
      if (out.values_[i] != nullptr) {
        codec::ReadError error = codec::duplicate_field(key);
        for (const auto& [index, position] : value.repeats) {
          if (index == e) {
            error.position = position;
          }
        }
        return std::unexpected(from_codec(std::move(error)));
      }
      out.values_[i] = &member;
      break;
    }
  }
  return out;
}

const Buffered* FieldReader::find(std::string_view key) const {
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i] == key) {
      return values_[i];
    }
  }
  return nullptr;
}

hand::ReadResult<const Buffered*> FieldReader::need(std::string_view key) const {
  if (const Buffered* member = find(key)) {
    return member;
  }
  if (from_array_) {
    return std::unexpected(from_codec(codec::invalid_length(
        array_length_, name_ + " with " + std::to_string(keys_.size()) + " elements")));
  }
  return std::unexpected(from_codec(codec::missing_field(key)));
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
  const Buffered* member = find(key);
  if (member == nullptr) {
    return std::vector<std::string>();
  }
  if (member->kind != Kind::Array) {
    return std::unexpected(invalid_type(*member, codec::expect::kSequence));
  }
  std::vector<std::string> out;
  out.reserve(member->elements.size());
  for (const Buffered& element : member->elements) {
    ORRERY_PROTOCOL_TRY(text, as_string(element));
    out.push_back(std::move(text));
  }
  return out;
}

}  // namespace orrery_protocol::wire::record_json
