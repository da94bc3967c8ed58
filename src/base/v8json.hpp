#pragma once
// JSON.parse with the error words of the newer V8: a validating scanner that follows V8's JSON
// parser step by step and words the first error exactly as V8 does (positions, lines and
// columns in UTF-16 units); accepted text is then built into a `JsValue`. Stateless.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/js/value.hpp"

namespace base::v8json {

// Reasons of the unsupported outcome.
inline constexpr std::string_view kLoneSurrogateMessage =
    "a JSON error message with a lone surrogate";
inline constexpr std::string_view kUnrepresentableValue =
    "a JSON value this gateway cannot represent exactly";

// Message parts.
inline constexpr std::string_view kInJsonAtPosition = " in JSON at position ";
inline constexpr std::string_view kAtPosition = " at position ";
inline constexpr std::string_view kLineColumn = " (line {} column {})";
inline constexpr std::string_view kUnexpectedEnd = "Unexpected end of JSON input";
inline constexpr std::string_view kUnexpectedString = "Unexpected string";
inline constexpr std::string_view kUnexpectedNumber = "Unexpected number";
inline constexpr std::string_view kNotValidJson = " is not valid JSON";
inline constexpr std::string_view kUnexpectedTokenOpen = "Unexpected token '";
inline constexpr std::string_view kEllipsis = "...";

// Token classes, decided by one UTF-16 unit; EndOfInput stands for a position at the end.
enum class Token : std::uint8_t {
  Whitespace,
  String,
  Number,
  ObjectOpen,
  ObjectClose,
  ArrayOpen,
  ArrayClose,
  Colon,
  Comma,
  TrueLiteral,
  FalseLiteral,
  NullLiteral,
  Illegal,
  EndOfInput,
};

// Error kinds; 0 to 11 are worded "<text> in JSON at position ...", 12 "<text> at position
// ...", 13 from the token.
enum class ErrorKind : std::uint8_t {
  ExpectedPropertyName,
  ExpectedCommaOrBracket,
  ExpectedCommaOrBrace,
  ExpectedColon,
  ExpectedDoubleQuotedName,
  UnterminatedString,
  NoNumberAfterMinus,
  UnterminatedFraction,
  MissingExponent,
  BadControlCharacter,
  BadUnicodeEscape,
  BadEscapedCharacter,
  NonWhitespaceAfterJson,
  UnexpectedToken,
};

// What JavaScript would throw as a SyntaxError: the complete message.
struct SyntaxError {
  std::string message;
};

// A case whose JavaScript outcome cannot be reproduced exactly; callers refuse it.
struct Unsupported {
  std::string reason;
};

// The outcome of `json_parse`.
using Parsed = std::variant<js::JsValue, SyntaxError, Unsupported>;

// The class of one unit.
[[nodiscard]] Token token_of(char16_t unit);

// JSON.parse(text): the value, V8's SyntaxError, or the unsupported case (an error message that
// would hold a lone surrogate; a value the model cannot hold). Invalid UTF-8 reads as U+FFFD.
[[nodiscard]] Parsed json_parse(std::string_view text);

// For callers that drop parse errors: the value, nothing on any syntax error (the lone-surrogate
// message included), or the unsupported reason when only the value model refused the text.
[[nodiscard]] std::expected<std::optional<js::JsValue>, Unsupported> json_parse_value(
    std::string_view text);

// The validating scanner over UTF-16 units; one instance per text.
class Scanner {
public:
  explicit Scanner(std::u16string_view units) : units_(units) {}

  // Scans the whole text; nothing when it is valid JSON, else the error outcome.
  [[nodiscard]] std::optional<std::variant<SyntaxError, Unsupported>> run();

  // Builds the outcome of an error of `kind` with token class `token` at the position.
  [[nodiscard]] std::variant<SyntaxError, Unsupported> report(Token token, ErrorKind kind) const;

private:
  using Outcome = std::optional<std::variant<SyntaxError, Unsupported>>;

  Outcome scan_string();
  Outcome scan_number();
  Outcome scan_literal(std::u16string_view word);
  // Reads a member name and its colon; `not_a_string` is the error when no string starts here.
  Outcome scan_member_name(ErrorKind not_a_string);
  // Step 1 of the parser: reads one value, or opens a container (`opened`) whose first element
  // or member value comes next.
  Outcome produce(bool& opened);
  // Step 2: closes finished containers; `more` when one expects another element or member.
  Outcome consume(bool& more);
  Outcome fail(Token token, ErrorKind kind) { return report(token, kind); }
  void skip_whitespace();
  [[nodiscard]] bool at_end() const { return position_ >= units_.size(); }
  [[nodiscard]] Token current() const {
    return at_end() ? Token::EndOfInput : token_of(units_[position_]);
  }

  std::u16string_view units_;
  std::size_t position_ = 0;
  std::vector<bool> stack_;  // open containers: true for an object, false for an array
};

}  // namespace base::v8json
