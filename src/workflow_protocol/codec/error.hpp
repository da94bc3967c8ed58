#pragma once
// The record reader's failure and the one set of builders for its texts: missing, duplicate and
// unknown keys, unknown variants, invalid types, values and lengths, and the JSON syntax texts.
// Every strict record reader of the program builds its refusals here.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace workflow_protocol::codec {

struct Buffered;

// Syntax texts of the JSON text reader.
namespace syntax {
inline constexpr std::string_view kEofList = "EOF while parsing a list";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kEofString = "EOF while parsing a string";
inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
inline constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
inline constexpr std::string_view kExpectedIdent = "expected ident";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kNumberOutOfRange = "number out of range";
inline constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
inline constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view kKeyMustBeString = "key must be a string";
inline constexpr std::string_view kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";
}  // namespace syntax

// Expectation texts of the value kinds.
namespace expect {
inline constexpr std::string_view kString = "a string";
inline constexpr std::string_view kBoolean = "a boolean";
inline constexpr std::string_view kSequence = "a sequence";
inline constexpr std::string_view kI64 = "i64";
inline constexpr std::string_view kU64 = "u64";
inline constexpr std::string_view kU8 = "u8";
inline constexpr std::string_view kI32 = "i32";
inline constexpr std::string_view kU32 = "u32";
inline constexpr std::string_view kUnit = "unit";
inline constexpr std::string_view kStringOrMap = "string or map";
inline constexpr std::string_view kMapWithSingleKey = "map with a single key";
inline constexpr std::string_view kFewerElementsInArray = "fewer elements in array";
inline constexpr std::string_view kVariantIdentifier = "variant identifier";
}  // namespace expect

// Where a failure in JSON text happened: 1-based line, column in bytes since the last line feed.
struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
  bool operator==(const Position&) const = default;
};

// What kind of failure a read met: the JSON text itself is malformed (syntax, early end, trailing
// characters, nesting), or well-formed JSON does not fit the record (missing, duplicate or unknown
// keys, values of the wrong type or range, wrong lengths). Callers answer the two differently.
enum class Category { Syntax, Data };

// One step from the root of a value down to a failure: an object key as written in the input, or
// the index of a list or positional-record element.
struct PathStep {
  std::string key;
  std::optional<std::size_t> index;  // set for an element step
  bool operator==(const PathStep&) const = default;
};

// One read failure. Failures from JSON text carry the position; those from buffered values and
// value trees carry none until an enclosing text reader places them. Only a path-tracking read
// (Source::tracks_path) fills the path.
struct ReadError {
  std::string message;
  std::optional<Position> position;
  Category category = Category::Syntax;
  std::vector<PathStep> path;  // innermost step first

  // The path's text and ": " when it has a step, the message, then " at line L column C" when
  // the failure has a position.
  [[nodiscard]] std::string text() const;
  // The path joined from the root: "." before each key step but the first, an element step as
  // "[i]" ("turn.messages[0].role"); empty when there is no step.
  [[nodiscard]] std::string path_text() const;
  bool operator==(const ReadError&) const = default;
};

// The failure with one more step in front of its path, taken on the way out of a value.
[[nodiscard]] ReadError under_key(ReadError error, std::string_view key);
[[nodiscard]] ReadError under_index(ReadError error, std::size_t index);

// What a reader found where it expected something else ("null", "boolean `true`",
// "integer `5`", "floating point `1.0`", "string \"x\"", "sequence", "map").
namespace found {
[[nodiscard]] std::string null();
[[nodiscard]] std::string boolean(bool value);
[[nodiscard]] std::string integer(std::int64_t value);
[[nodiscard]] std::string unsigned_integer(std::uint64_t value);
// The shortest digits that read back as `value`, positional, with ".0" when they have no point.
[[nodiscard]] std::string floating(double value);
// "string " and the text as base::debug_quoted gives it.
[[nodiscard]] std::string string(std::string_view value);
[[nodiscard]] std::string sequence();
[[nodiscard]] std::string map();
// The description of a generic JSON value.
[[nodiscard]] std::string of(const nlohmann::json& value);
[[nodiscard]] std::string of(const Buffered& value);
}  // namespace found

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`" (names in the order given).
[[nodiscard]] std::string name_list(std::span<const std::string_view> names);

// The message builders. Each returns a data failure without a position.
[[nodiscard]] ReadError missing_field(std::string_view key);
[[nodiscard]] ReadError duplicate_field(std::string_view key);
// "unknown field `k`, expected <list>" or "unknown field `k`, there are no fields".
[[nodiscard]] ReadError unknown_field(std::string_view key, std::span<const std::string_view> keys);
// "unknown variant `v`, expected <list>" or "unknown variant `v`, there are no variants".
[[nodiscard]] ReadError unknown_variant(std::string_view name,
                                        std::span<const std::string_view> names);
[[nodiscard]] ReadError invalid_type(std::string_view found, std::string_view expected);
// The invalid-type failure naming a generic JSON value.
[[nodiscard]] ReadError invalid_type_of(const nlohmann::json& value, std::string_view expected);
[[nodiscard]] ReadError invalid_value(std::string_view found, std::string_view expected);
[[nodiscard]] ReadError invalid_length(std::size_t length, std::string_view expected);
// "struct <Name>" and "struct <Name> with <N> elements".
[[nodiscard]] std::string struct_expectation(std::string_view name);
[[nodiscard]] std::string struct_elements(std::string_view name, std::size_t count);
// "<m> elements in sequence", "1 element in sequence".
[[nodiscard]] std::string elements_in_sequence(std::size_t count);
// "variant index 0 <= i < <count>".
[[nodiscard]] std::string variant_index(std::size_t count);

}  // namespace workflow_protocol::codec
