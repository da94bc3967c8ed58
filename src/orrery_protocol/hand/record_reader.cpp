#include "orrery_protocol/hand/record_reader.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "workflow_protocol/codec/error.hpp"
#include "workflow_protocol/codec/record.hpp"

namespace orrery_protocol::hand::reader {
namespace {

using Json = nlohmann::json;
namespace codec = workflow_protocol::codec;

ReadError from_codec(codec::ReadError error) {
  return ReadError{std::move(error.message)};
}

}  // namespace

ReadResult<codec::Buffered> parse_strict(std::string_view text) {
  auto value = codec::read_json_buffered(text);
  if (!value) {
    return std::unexpected(ReadError{value.error().text()});
  }
  return std::move(*value);
}

std::string describe(const Json& value) {
  return codec::found::of(value);
}

ReadError invalid_type(const Json& value, std::string_view expected) {
  return from_codec(codec::invalid_type_of(value, expected));
}

ReadError missing_field(std::string_view field) {
  return from_codec(codec::missing_field(field));
}

ReadError unknown_variant(std::string_view name, std::span<const std::string_view> accepted) {
  return from_codec(codec::unknown_variant(name, accepted));
}

ReadError invalid_length(std::size_t length, std::string_view expected) {
  return from_codec(codec::invalid_length(length, expected));
}

ReadResult<Fields> Fields::open(const Json& value,
                                std::string_view expected,
                                std::span<const std::string_view> names,
                                bool deny_unknown,
                                std::string_view tag) {
  Fields fields;
  fields.names_ = names;
  fields.expected_ = std::string(expected);
  fields.values_.assign(names.size(), nullptr);
  if (value.is_array()) {
    if (value.size() > names.size()) {
      return std::unexpected(invalid_length(
          value.size(), fmt::format("{} with {} elements", expected, names.size())));
    }
    fields.from_array_ = true;
    fields.array_length_ = value.size();
    for (std::size_t i = 0; i < value.size(); ++i) {
      fields.values_[i] = &value[i];
    }
    return fields;
  }
  if (!value.is_object()) {
    return std::unexpected(invalid_type(value, expected));
  }
  for (const auto& [key, member] : value.items()) {
    bool known = false;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == key) {
        fields.values_[i] = &member;
        known = true;
        break;
      }
    }
    if (!known && deny_unknown && (tag.empty() || key != tag)) {
      return std::unexpected(from_codec(codec::unknown_field(key, names)));
    }
  }
  return fields;
}

ReadResult<const Json*> Fields::require(std::size_t index) const {
  if (values_[index] == nullptr) {
    if (from_array_) {
      return std::unexpected(invalid_length(
          array_length_, fmt::format("{} with {} elements", expected_, names_.size())));
    }
    return std::unexpected(missing_field(names_[index]));
  }
  return values_[index];
}

ReadResult<std::string> read_string(const Json& value) {
  if (!value.is_string()) {
    return std::unexpected(invalid_type(value, "a string"));
  }
  return value.get<std::string>();
}

ReadResult<bool> read_bool(const Json& value) {
  if (!value.is_boolean()) {
    return std::unexpected(invalid_type(value, "a boolean"));
  }
  return value.get<bool>();
}

ReadResult<std::vector<std::string>> read_strings(const Json& value) {
  if (!value.is_array()) {
    return std::unexpected(invalid_type(value, "a sequence"));
  }
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const Json& element : value) {
    auto s = read_string(element);
    if (!s) {
      return std::unexpected(std::move(s.error()));
    }
    out.push_back(std::move(*s));
  }
  return out;
}

ReadResult<std::int64_t> read_integer(const Json& value,
                                      std::int64_t min,
                                      std::int64_t max,
                                      std::string_view type_name) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(max)) {
      return std::unexpected(
          from_codec(codec::invalid_value(codec::found::unsigned_integer(v), type_name)));
    }
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v < min || v > max) {
      return std::unexpected(from_codec(codec::invalid_value(codec::found::integer(v), type_name)));
    }
    return v;
  }
  return std::unexpected(invalid_type(value, type_name));
}

ReadResult<std::size_t> read_enum(const Json& value, std::span<const std::string_view> names) {
  const Json* name_value = &value;
  if (value.is_object()) {
    if (value.size() != 1 || !value.begin().value().is_null()) {
      return std::unexpected(invalid_type(value, "string or map"));
    }
    const std::string& key = value.begin().key();
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == key) {
        return i;
      }
    }
    return std::unexpected(unknown_variant(key, names));
  }
  if (!name_value->is_string()) {
    return std::unexpected(invalid_type(value, "string or map"));
  }
  const auto& name = name_value->get_ref<const std::string&>();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      return i;
    }
  }
  return std::unexpected(unknown_variant(name, names));
}

}  // namespace orrery_protocol::hand::reader
