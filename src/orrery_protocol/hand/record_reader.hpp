#pragma once
// Strict reading of the hand modules' records (permissions, tool definitions, configuration and
// answer records) through the record codec's tables, with its error texts ("missing field",
// "unknown field", "duplicate field", "unknown variant", "invalid type", "invalid length",
// "invalid value").

#include <expected>
#include <string>
#include <string_view>
#include <utility>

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

// "invalid type: <what the value is>, expected <expected>" for a generic JSON value.
[[nodiscard]] ReadError invalid_type(const nlohmann::json& value, std::string_view expected);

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
