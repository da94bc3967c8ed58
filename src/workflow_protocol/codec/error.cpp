#include "workflow_protocol/codec/error.hpp"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/js/number.hpp"
#include "base/text.hpp"
#include "workflow_protocol/codec/buffered.hpp"

namespace workflow_protocol::codec {

std::string ReadError::text() const {
  std::string out = path_text();
  if (!out.empty()) {
    out += ": ";
  }
  out += message;
  if (position) {
    out += fmt::format(" at line {} column {}", position->line, position->column);
  }
  return out;
}

std::string ReadError::path_text() const {
  std::string out;
  for (auto step = path.rbegin(); step != path.rend(); ++step) {
    if (step->index) {
      out += fmt::format("[{}]", *step->index);
    } else {
      if (!out.empty()) {
        out += '.';
      }
      out += step->key;
    }
  }
  return out;
}

ReadError under_key(ReadError error, std::string_view key) {
  error.path.push_back(PathStep{std::string(key), std::nullopt});
  return error;
}

ReadError under_index(ReadError error, std::size_t index) {
  error.path.push_back(PathStep{{}, index});
  return error;
}

namespace found {

std::string null() {
  return "null";
}

std::string boolean(bool value) {
  return value ? "boolean `true`" : "boolean `false`";
}

std::string integer(std::int64_t value) {
  return fmt::format("integer `{}`", value);
}

std::string unsigned_integer(std::uint64_t value) {
  return fmt::format("integer `{}`", value);
}

std::string floating(double value) {
  std::string digits;
  if (std::isnan(value)) {
    digits = "NaN";
  } else if (std::isinf(value)) {
    digits = value < 0 ? "-inf" : "inf";
  } else {
    if (std::signbit(value)) {
      digits += '-';
    }
    if (value == 0) {
      digits += "0.0";
    } else {
      // Positional form of the shortest round-trip digits d1.d2...dk x 10^e.
      const base::js::ShortestDigits d = base::js::shortest_digits(std::fabs(value));
      const std::string_view ds(d.digits.data(), static_cast<std::size_t>(d.count));
      const int point = d.exponent + 1;  // digits before the decimal point
      if (point <= 0) {
        digits += "0.";
        digits.append(static_cast<std::size_t>(-point), '0');
        digits += ds;
      } else if (point >= d.count) {
        digits += ds;
        digits.append(static_cast<std::size_t>(point - d.count), '0');
        digits += ".0";
      } else {
        digits += ds.substr(0, static_cast<std::size_t>(point));
        digits += '.';
        digits += ds.substr(static_cast<std::size_t>(point));
      }
    }
  }
  return fmt::format("floating point `{}`", digits);
}

std::string string(std::string_view value) {
  return "string " + base::debug_quoted(value);
}

std::string sequence() {
  return "sequence";
}

std::string map() {
  return "map";
}

std::string of(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return null();
    case nlohmann::json::value_t::boolean:
      return boolean(value.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return integer(value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return unsigned_integer(value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return floating(value.get<double>());
    case nlohmann::json::value_t::string:
      return string(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::binary:
      return sequence();
    case nlohmann::json::value_t::object:
      return map();
  }
  return null();
}

}  // namespace found

std::string name_list(std::span<const std::string_view> names) {
  if (names.size() == 1) {
    return fmt::format("`{}`", names[0]);
  }
  if (names.size() == 2) {
    return fmt::format("`{}` or `{}`", names[0], names[1]);
  }
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      out += ", ";
    }
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

ReadError missing_field(std::string_view key) {
  return ReadError{fmt::format("missing field `{}`", key), std::nullopt, Category::Data};
}

ReadError duplicate_field(std::string_view key) {
  return ReadError{fmt::format("duplicate field `{}`", key), std::nullopt, Category::Data};
}

ReadError unknown_field(std::string_view key, std::span<const std::string_view> keys) {
  if (keys.empty()) {
    return ReadError{fmt::format("unknown field `{}`, there are no fields", key), std::nullopt,
                     Category::Data};
  }
  return ReadError{fmt::format("unknown field `{}`, expected {}", key, name_list(keys)),
                   std::nullopt, Category::Data};
}

ReadError unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  if (names.empty()) {
    return ReadError{fmt::format("unknown variant `{}`, there are no variants", name), std::nullopt,
                     Category::Data};
  }
  return ReadError{fmt::format("unknown variant `{}`, expected {}", name, name_list(names)),
                   std::nullopt, Category::Data};
}

ReadError invalid_type(std::string_view found, std::string_view expected) {
  return ReadError{fmt::format("invalid type: {}, expected {}", found, expected), std::nullopt,
                   Category::Data};
}

ReadError invalid_type_of(const nlohmann::json& value, std::string_view expected) {
  return invalid_type(found::of(value), expected);
}

ReadError invalid_value(std::string_view found, std::string_view expected) {
  return ReadError{fmt::format("invalid value: {}, expected {}", found, expected), std::nullopt,
                   Category::Data};
}

ReadError invalid_length(std::size_t length, std::string_view expected) {
  return ReadError{fmt::format("invalid length {}, expected {}", length, expected), std::nullopt,
                   Category::Data};
}

std::string struct_expectation(std::string_view name) {
  return fmt::format("struct {}", name);
}

std::string struct_elements(std::string_view name, std::size_t count) {
  return fmt::format("struct {} with {} elements", name, count);
}

std::string variant_index(std::size_t count) {
  return fmt::format("variant index 0 <= i < {}", count);
}

std::string elements_in_sequence(std::size_t count) {
  return count == 1 ? std::string("1 element in sequence")
                    : fmt::format("{} elements in sequence", count);
}

}  // namespace workflow_protocol::codec
