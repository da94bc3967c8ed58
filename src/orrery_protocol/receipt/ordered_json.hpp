#pragma once
// A JSON document value that keeps JavaScript property order, with its own reader (a plain
// mode and a JavaScript mode with fixed error texts and byte offsets), a writer equal to
// JSON.stringify (optionally with keys sorted by UTF-16 units at every depth) and a conversion to
// the generic JSON value. The value itself is the shared JavaScript value model.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/js/value.hpp"

namespace orrery_protocol::receipt::ordered_json {

// Reader error texts.
inline constexpr std::string_view kUnexpectedEnd = "unexpected end of JSON input";
inline constexpr std::string_view kNestingTooDeep = "nesting too deep";
inline constexpr std::string_view kUnexpectedToken = "unexpected token";
inline constexpr std::string_view kBadNumber = "bad number";
inline constexpr std::string_view kExpectedCommaOrBracket = "expected ',' or ']'";
inline constexpr std::string_view kExpectedPropertyName = "expected a property name";
inline constexpr std::string_view kExpectedColon = "expected ':'";
inline constexpr std::string_view kExpectedCommaOrBrace = "expected ',' or '}'";
inline constexpr std::string_view kUnterminatedString = "unterminated string";
inline constexpr std::string_view kControlCharacter = "control character in string";
inline constexpr std::string_view kBadEscape = "bad escape";
inline constexpr std::string_view kBadUnicodeEscape = "bad unicode escape";
inline constexpr std::string_view kLoneSurrogateEscape = "lone surrogate escape";
inline constexpr std::string_view kTrailingContent = "unexpected trailing content";
inline constexpr std::string_view kReservedCharacter =
    "a character in U+10F800..U+10FFFF, which this reader reserves for a lone UTF-16 surrogate";

// Deepest nesting a value may have (the top-level value is at depth 0).
inline constexpr std::size_t kMaxDepth = 512;

// A read failure: the message and the byte offset into the document text.
struct JsonSyntaxError {
  std::string message;
  std::size_t offset = 0;

  // message, " at byte ", offset.
  [[nodiscard]] std::string display() const;
  bool operator==(const JsonSyntaxError&) const = default;
};

// Operations over ordered documents (held as JsValue: objects keep JavaScript property order,
// a repeated key keeps its first place and takes the last value).
struct OrderedJson {
  // Reads a document; a lone surrogate escape is an error, and so is a reserved character the
  // text itself holds (the value would stand for a lone surrogate, written back as its escape).
  [[nodiscard]] static std::expected<base::js::JsValue, JsonSyntaxError> parse(
      std::string_view text);
  // Reads a document in JavaScript mode: lone surrogate escapes become reserved characters,
  // and a reserved character the text itself holds is refused.
  [[nodiscard]] static std::expected<base::js::JsValue, JsonSyntaxError> parse_js(
      std::string_view text);
  // True when the text reads in JavaScript mode without a syntax error and itself holds a
  // character of the reserved range.
  [[nodiscard]] static bool holds_reserved_character(std::string_view text);
  // The member `key` of an object value; null otherwise.
  [[nodiscard]] static const base::js::JsValue* get(const base::js::JsValue& value,
                                                    std::string_view key);
  // The members of an object in JavaScript property order; empty for other kinds. The pairs
  // borrow from `value`.
  [[nodiscard]] static std::vector<std::pair<std::string_view, const base::js::JsValue*>> entries(
      const base::js::JsValue& value);
  // The equivalent generic JSON value (integral numbers as integers where they fit).
  [[nodiscard]] static nlohmann::json to_value(const base::js::JsValue& value);
  // JavaScript String(value).
  [[nodiscard]] static std::string js_string(const base::js::JsValue& value);
  // Appends JSON.stringify of the value (keys sorted by UTF-16 units at every depth when
  // `sort_keys`).
  static void write_json(const base::js::JsValue& value, std::string& out, bool sort_keys);
};

}  // namespace orrery_protocol::receipt::ordered_json
