#pragma once
// Strict reading of permission records and tool definitions from JSON values, with the reader's
// error texts ("missing field", "unknown field", "duplicate field", "unknown variant",
// "invalid type", "invalid length", "invalid value"). Used by the hand modules' readers.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "workflow_protocol/codec/record.hpp"

// Binds `var` to the value of an expression giving std::expected, or returns its error from the
// enclosing function. Only for functions whose result type accepts that error.
#define ORRERY_PROTOCOL_TRY(var, expr)                       \
  auto var##_result = (expr);                                \
  if (!var##_result) {                                       \
    return std::unexpected(std::move(var##_result.error())); \
  }                                                          \
  auto var = std::move(*var##_result)

namespace orrery_protocol::hand {

// The JSON reader's error: one text naming the key or value concerned.
struct ReadError {
  std::string message;
};

template <typename T>
using ReadResult = std::expected<T, ReadError>;

namespace reader {

// Parses a JSON text with the record codec's tokenizer into a buffered value, refusing text that
// is not JSON (the tokenizer's syntax texts, placed " at line L column C"; more than 127 levels
// of nesting fail with "recursion limit exceeded"). A key repeated in one object is kept with
// where the repetition stood: a record read from the value refuses it there when the record
// knows the key ("duplicate field `k` at line L column C") and skips it otherwise.
[[nodiscard]] ReadResult<workflow_protocol::codec::Buffered> parse_strict(std::string_view text);

// How a value is named in an "invalid type" error: null, boolean `true`, integer `5`,
// floating point `1.5`, string "x", sequence, map.
[[nodiscard]] std::string describe(const nlohmann::json& value);
[[nodiscard]] ReadError invalid_type(const nlohmann::json& value, std::string_view expected);
[[nodiscard]] ReadError missing_field(std::string_view field);
[[nodiscard]] ReadError unknown_variant(std::string_view name,
                                        std::span<const std::string_view> accepted);

// The fields of one record, looked up by position. An object is matched by key (unknown keys
// refused when `deny_unknown`); an array gives the fields in declared order.
class Fields {
public:
  // Opens `value` as the record `expected` ("struct Grant") with `names` in declared order.
  // A non-empty `tag` names the key of an internally tagged enum, accepted beside the fields.
  // A tree holds one value per key; a document read from text is read by the codec's tables
  // (`read_record_text`), which refuse a repeated known key where it stands.
  [[nodiscard]] static ReadResult<Fields> open(const nlohmann::json& value,
                                               std::string_view expected,
                                               std::span<const std::string_view> names,
                                               bool deny_unknown = true,
                                               std::string_view tag = {});
  // The field at `index`, or nullptr when absent.
  [[nodiscard]] const nlohmann::json* get(std::size_t index) const { return values_[index]; }
  // The field at `index`, or a "missing field" error ("invalid length" for a short array).
  [[nodiscard]] ReadResult<const nlohmann::json*> require(std::size_t index) const;
  // Whether the record came as an array (used to report short arrays).
  [[nodiscard]] bool from_array() const { return from_array_; }

private:
  std::span<const std::string_view> names_;
  std::vector<const nlohmann::json*> values_;
  std::string expected_;
  std::size_t array_length_ = 0;
  bool from_array_ = false;
};

// An array record shorter than `required` fields: "invalid length N, expected <expected>".
[[nodiscard]] ReadError invalid_length(std::size_t length, std::string_view expected);

[[nodiscard]] ReadResult<std::string> read_string(const nlohmann::json& value);
[[nodiscard]] ReadResult<bool> read_bool(const nlohmann::json& value);
[[nodiscard]] ReadResult<std::vector<std::string>> read_strings(const nlohmann::json& value);
// An integer that must fit [min, max]; `type_name` names it in errors (i32, u32, i64).
[[nodiscard]] ReadResult<std::int64_t> read_integer(const nlohmann::json& value,
                                                    std::int64_t min,
                                                    std::int64_t max,
                                                    std::string_view type_name);
// An enumeration given as its name, or as a one-key map {name: null}; returns the index in
// `names`.
[[nodiscard]] ReadResult<std::size_t> read_enum(const nlohmann::json& value,
                                                std::span<const std::string_view> names);

// A record described by the record codec, read from JSON text. The text is parsed whole first
// (syntax failures placed in the text); the record is then read from the parsed value, so its
// failures name no position, except a key the record knows given twice in one object, which is
// refused where the repetition stands ("duplicate field `k` at line L column C"). A repeated key
// the record skips is accepted.
template <typename T>
[[nodiscard]] ReadResult<T> read_record_text(std::string_view text) {
  auto value = workflow_protocol::codec::read_json_buffered(text);
  if (!value) {
    return std::unexpected(ReadError{value.error().text()});
  }
  auto record = workflow_protocol::codec::read_buffered<T>(*value);
  if (!record) {
    return std::unexpected(ReadError{record.error().text()});
  }
  return std::move(*record);
}

// A record described by the record codec, read from a buffered value (a part of a document read
// by `parse_strict`); failures as for `read_record_text`.
template <typename T>
[[nodiscard]] ReadResult<T> read_record_buffered(const workflow_protocol::codec::Buffered& value) {
  auto record = workflow_protocol::codec::read_buffered<T>(value);
  if (!record) {
    return std::unexpected(ReadError{record.error().text()});
  }
  return std::move(*record);
}

// A record described by the record codec, read from a generic JSON value (no positions).
template <typename T>
[[nodiscard]] ReadResult<T> read_record_value(const nlohmann::json& value) {
  auto record = workflow_protocol::codec::read_tree<T>(value);
  if (!record) {
    return std::unexpected(ReadError{record.error().text()});
  }
  return std::move(*record);
}

}  // namespace reader
}  // namespace orrery_protocol::hand
