#pragma once
// JSON text to and from `JsValue` the way JavaScript's JSON.parse and JSON.stringify do it:
// the same grammar, key order, number forms and escapes, with refusals in fixed words and byte
// positions.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/js/value.hpp"

namespace base::js {

// Refusal texts; those ending in "position " are followed by a byte offset in decimal.
inline constexpr std::string_view kUnexpectedToken = "Unexpected token in JSON at position ";
inline constexpr std::string_view kUnexpectedNonWhitespace =
    "Unexpected non-whitespace character after JSON at position ";
inline constexpr std::string_view kBadControlCharacter =
    "Bad control character in string literal in JSON";
inline constexpr std::string_view kUnterminatedString = "Unterminated string in JSON";
inline constexpr std::string_view kBadEscapedCharacter = "Bad escaped character in JSON";
inline constexpr std::string_view kBadUnicodeEscape = "Bad Unicode escape in JSON";
inline constexpr std::string_view kLoneSurrogate = "lone surrogate in JSON string";
inline constexpr std::string_view kNestingTooDeep = "JSON nesting too deep";
inline constexpr std::string_view kNestingTooDeepForPort = "JSON nesting too deep for this port";
// A text holding one of the characters that stand for lone surrogates in value texts
// (`kReservedFirst`): the value could not tell it from a lone surrogate.
inline constexpr std::string_view kReservedCharacter =
    "a character in U+10F800..U+10FFFF, which this reader reserves for a lone UTF-16 surrogate";
// A string holding bytes that are not UTF-8 (the value model holds UTF-8 text only).
inline constexpr std::string_view kInvalidUtf8 = "Invalid UTF-8 in JSON string at position ";

// Deepest nesting of arrays and objects `parse` accepts.
inline constexpr std::size_t kMaxJsonDepth = 512;
// Deepest nesting accepted from peers that are themselves JavaScript programs.
inline constexpr std::size_t kPeerJsonDepth = 4096;

enum class JsonErrorCode {
  UnexpectedToken,
  UnexpectedNonWhitespace,
  BadControlCharacter,
  UnterminatedString,
  BadEscapedCharacter,
  BadUnicodeEscape,
  LoneSurrogate,
  NestingTooDeep,
  InvalidUtf8,
  NestingTooDeepForPort,
  ReservedCharacter,
};

// How `parse` reads: the defaults refuse what the value model cannot hold as plain UTF-8.
struct ParseOptions {
  // Arrays and objects open at once; opening one more fails with `depth_refusal`.
  std::size_t max_depth = kMaxJsonDepth;
  JsonErrorCode depth_refusal = JsonErrorCode::NestingTooDeep;
  // Escapes of unpaired surrogates become the reserved characters that stand for them (as
  // JSON.parse keeps them), and an escaped pair that spells a reserved character is refused;
  // otherwise such escapes are refused. A raw reserved character is refused either way.
  bool keep_lone_surrogates = false;
};

// JSON.parse as the peers of the remote tool channel need it: 4096 levels, refused beyond with
// "JSON nesting too deep for this port", and escaped lone surrogates kept.
inline constexpr ParseOptions kPeerParse{kPeerJsonDepth, JsonErrorCode::NestingTooDeepForPort,
                                         true};

// A refusal of `parse`. `message` is the complete text callers pass on (with the position
// where the text has one); nothing is ever changed by parsing.
struct JsonError {
  JsonErrorCode code;
  std::string message;
  std::string detail;
  bool changed = false;
};

// Builds the refusal of `code`; `position` is appended to the texts that end in "position ".
[[nodiscard]] JsonError make_json_error(JsonErrorCode code, std::size_t position = 0);

// The reader state for one parse of one text. Each step reads at `position` and advances it
// past what it read; on a refusal the position is unspecified.
class Parser {
public:
  // `text` must outlive the parser.
  explicit Parser(std::string_view text, const ParseOptions& options = {})
      : text(text), options(options) {}

  // Reads one value (after white space has been skipped).
  [[nodiscard]] std::expected<JsValue, JsonError> value();
  // Reads a string whose opening quotation mark is at the position.
  [[nodiscard]] std::expected<std::string, JsonError> string();
  // Matches `word` (true, false or null) at the position and gives `result`.
  [[nodiscard]] std::expected<JsValue, JsonError> literal(std::string_view word, JsValue result);
  // Reads the four hexadecimal digits of a Unicode escape as one UTF-16 code unit.
  [[nodiscard]] std::expected<std::uint16_t, JsonError> hex4();

  std::string_view text;     // the input, read byte by byte
  std::size_t position = 0;  // byte offset of the next byte to read
  std::size_t depth = 0;     // arrays and objects currently open
  ParseOptions options;

private:
  bool read_value(JsValue& out);
  bool read_string(std::string& out);
  bool read_number(JsValue& out);
  bool read_array(JsValue& out);
  bool read_object(JsValue& out);
  bool read_literal(std::string_view word, JsValue result, JsValue& out);
  bool read_hex4(std::uint16_t& out);
  bool read_unicode_escape(std::string& out);
  bool open_nesting();
  bool fail(JsonErrorCode code, std::size_t position = 0);
  void skip_space();
  friend std::expected<JsValue, JsonError> parse(std::string_view text,
                                                 const ParseOptions& options);

  JsonError error_{};
  // Elements and entries of the open arrays and objects, reused so that each finished container
  // is allocated once at its final size.
  std::vector<JsValue> element_stack_;
  std::vector<JsEntry> entry_stack_;
};

// JSON.parse: one value surrounded by optional white space (space, tab, line feed, carriage
// return), or the first refusal. Nesting deeper than `kMaxJsonDepth`, escapes of unpaired
// surrogates and characters from `kReservedFirst` up are refused. Any thread; no shared state.
[[nodiscard]] std::expected<JsValue, JsonError> parse(std::string_view text);
// `parse` read as `options` say.
[[nodiscard]] std::expected<JsValue, JsonError> parse(std::string_view text,
                                                      const ParseOptions& options);

// Appends the compact JSON text of `value` as JSON.stringify gives it: no white space, entries
// in property order, texts through `quote`, numbers by `number_to_string` with NaN and
// infinities as null; undefined writes null, and object entries holding undefined are left out.
void write_value(std::string& out, const JsValue& value);

// Appends `value` indented by `indent` per level, starting at nesting `depth`; empty arrays
// and objects and scalars as `write_value` writes them, entries holding undefined left out (an
// object holding only those writes "{}").
void write_pretty(std::string& out,
                  const JsValue& value,
                  std::string_view indent,
                  std::size_t depth);

// Appends `text` as a JSON string: quotation marks around it; \b \t \n \f \r \" \\ escapes;
// other control characters as \u00xx in lower case; every other byte unchanged.
void write_string(std::string& out, std::string_view text);

// Appends `text` escaped as `write_string` escapes it, without the quotation marks.
void write_string_content(std::string& out, std::string_view text);

// Appends `text` as JSON.stringify quotes a string: as `write_string`, and a reserved character
// (`kReservedFirst`) as the \\u escape, in lower case, of the lone surrogate it stands for.
void quote(std::string& out, std::string_view text);

// JSON.stringify(value).
[[nodiscard]] std::string stringify(const JsValue& value);

// JSON.stringify(value, null, indent) for indent >= 1: `indent` spaces per level, "key": value,
// no final line feed. An indent of 0 still breaks lines.
[[nodiscard]] std::string stringify_pretty(const JsValue& value, std::size_t indent);

}  // namespace base::js
