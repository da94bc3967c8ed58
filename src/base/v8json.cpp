#include "base/v8json.hpp"

#include <array>

#include <fmt/format.h>

#include "base/js/json.hpp"
#include "base/js/utf8.hpp"
#include "base/utf8_lossy.hpp"

namespace base::v8json {
namespace {


// Error texts of kinds 0 to 12.
constexpr std::array<std::string_view, 13> kKindTexts = {
    "Expected property name or '}'",
    "Expected ',' or ']' after array element",
    "Expected ',' or '}' after property value",
    "Expected ':' after property name",
    "Expected double-quoted property name",
    "Unterminated string",
    "No number after minus sign",
    "Unterminated fractional number",
    "Exponent part is missing a number",
    "Bad control character in string literal",
    "Bad Unicode escape",
    "Bad escaped character",
    "Unexpected non-whitespace character after JSON",
};

// Whole texts that V8 quotes entire instead of naming a token.
constexpr std::array<std::u16string_view, 4> kQuotedWholeTexts = {u"[object Object]", u"undefined",
                                                                  u"Infinity", u"NaN"};

// Excerpts quote this many units either side of the token.
constexpr std::size_t kExcerptRadius = 10;

bool is_surrogate(char16_t u) {
  return u >= 0xD800 && u <= 0xDFFF;
}

bool is_hex(char16_t u) {
  return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

bool is_digit(char16_t u) {
  return u >= u'0' && u <= u'9';
}

// UTF-8 of `units`; nothing when they hold an unpaired surrogate.
std::optional<std::string> to_text(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (!is_surrogate(u)) {
      js::append_utf8(out, u);
      continue;
    }
    if (u > 0xDBFF || i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) {
      return std::nullopt;
    }
    js::append_utf8(out, 0x10000 + ((u - 0xD800u) << 10) + (units[i + 1] - 0xDC00u));
    ++i;
  }
  return out;
}

// " (line L column C)" for `position`, counted over the units before it.
std::string line_and_column(std::u16string_view units, std::size_t position) {
  const std::size_t end = std::min(position, units.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (units[i] == u'\r') {
      if (i + 1 < end && units[i + 1] == u'\n') {
        ++i;
      }
      ++line;
      line_start = i + 1;
    } else if (units[i] == u'\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format(fmt::runtime(kLineColumn), line, end - line_start + 1);
}

std::string positioned(std::string_view head,
                       std::string_view at,
                       std::u16string_view units,
                       std::size_t position) {
  return fmt::format("{}{}{}{}", head, at, position, line_and_column(units, position));
}

}  // namespace

Token token_of(char16_t unit) {
  switch (unit) {
    case u'\t':
    case u'\n':
    case u'\r':
    case u' ':
      return Token::Whitespace;
    case u'"':
      return Token::String;
    case u'-':
    case u'0':
    case u'1':
    case u'2':
    case u'3':
    case u'4':
    case u'5':
    case u'6':
    case u'7':
    case u'8':
    case u'9':
      return Token::Number;
    case u'{':
      return Token::ObjectOpen;
    case u'}':
      return Token::ObjectClose;
    case u'[':
      return Token::ArrayOpen;
    case u']':
      return Token::ArrayClose;
    case u':':
      return Token::Colon;
    case u',':
      return Token::Comma;
    case u't':
      return Token::TrueLiteral;
    case u'f':
      return Token::FalseLiteral;
    case u'n':
      return Token::NullLiteral;
    default:
      return Token::Illegal;
  }
}

std::variant<SyntaxError, Unsupported> Scanner::report(Token token, ErrorKind kind) const {
  const std::size_t length = units_.size();
  const std::size_t p = position_;
  if (kind != ErrorKind::UnexpectedToken) {
    const auto index = static_cast<std::size_t>(kind);
    const std::string_view at =
        kind == ErrorKind::NonWhitespaceAfterJson ? kAtPosition : kInJsonAtPosition;
    return SyntaxError{positioned(kKindTexts[index], at, units_, p)};
  }
  if (token == Token::EndOfInput) {
    return SyntaxError{std::string(kUnexpectedEnd)};
  }
  if (token == Token::String) {
    return SyntaxError{positioned(kUnexpectedString, kInJsonAtPosition, units_, p)};
  }
  if (token == Token::Number) {
    return SyntaxError{positioned(kUnexpectedNumber, kInJsonAtPosition, units_, p)};
  }
  for (std::u16string_view whole : kQuotedWholeTexts) {
    if (units_ == whole) {
      return SyntaxError{fmt::format("\"{}\"{}", *to_text(whole), kNotValidJson)};
    }
  }
  if (p >= length) {
    return SyntaxError{std::string(kUnexpectedEnd)};
  }
  std::size_t from = 0;
  std::size_t to = length;
  bool before = false;
  bool after = false;
  if (length < 2 * kExcerptRadius + 1) {
    // The whole text.
  } else if (p < kExcerptRadius) {
    to = p + kExcerptRadius;
    after = true;
  } else if (p < length - kExcerptRadius) {
    from = p - kExcerptRadius;
    to = p + kExcerptRadius;
    before = after = true;
  } else {
    from = p - kExcerptRadius;
    before = true;
  }
  const auto token_text = to_text(units_.substr(p, 1));
  const auto excerpt = to_text(units_.substr(from, to - from));
  if (!token_text || !excerpt) {
    return Unsupported{std::string(kLoneSurrogateMessage)};
  }
  return SyntaxError{fmt::format("{}{}', {}\"{}\"{}{}", kUnexpectedTokenOpen, *token_text,
                                 before ? kEllipsis : "", *excerpt, after ? kEllipsis : "",
                                 kNotValidJson)};
}

void Scanner::skip_whitespace() {
  while (!at_end() && token_of(units_[position_]) == Token::Whitespace) {
    ++position_;
  }
}

Scanner::Outcome Scanner::scan_string() {
  while (true) {
    if (at_end()) {
      return fail(Token::EndOfInput, ErrorKind::UnterminatedString);
    }
    const char16_t u = units_[position_];
    if (u == u'"') {
      ++position_;
      return std::nullopt;
    }
    if (u < 0x20) {
      return fail(Token::Illegal, ErrorKind::BadControlCharacter);
    }
    if (u != u'\\') {
      ++position_;
      continue;
    }
    ++position_;
    if (at_end()) {
      return fail(Token::EndOfInput, ErrorKind::UnexpectedToken);
    }
    const char16_t e = units_[position_];
    if (e > 0xFF) {
      return fail(Token::Illegal, ErrorKind::UnexpectedToken);
    }
    switch (e) {
      case u'b':
      case u'f':
      case u'n':
      case u'r':
      case u't':
      case u'"':
      case u'/':
      case u'\\':
        ++position_;
        continue;
      case u'u': {
        ++position_;
        for (int i = 0; i < 4; ++i) {
          if (at_end() || !is_hex(units_[position_])) {
            return fail(current(), ErrorKind::BadUnicodeEscape);
          }
          ++position_;
        }
        continue;
      }
      default:
        return fail(token_of(e), ErrorKind::BadEscapedCharacter);
    }
  }
}

Scanner::Outcome Scanner::scan_number() {
  if (units_[position_] == u'-') {
    ++position_;
    if (at_end()) {
      return fail(Token::EndOfInput, ErrorKind::NoNumberAfterMinus);
    }
  }
  if (units_[position_] == u'0') {
    ++position_;
    if (!at_end() && is_digit(units_[position_])) {
      return fail(Token::Number, ErrorKind::UnexpectedToken);
    }
  } else {
    const std::size_t start = position_;
    while (!at_end() && is_digit(units_[position_])) {
      ++position_;
    }
    if (position_ == start) {
      return fail(current(), ErrorKind::NoNumberAfterMinus);
    }
  }
  if (!at_end() && units_[position_] == u'.') {
    ++position_;
    if (at_end() || !is_digit(units_[position_])) {
      return fail(current(), ErrorKind::UnterminatedFraction);
    }
    while (!at_end() && is_digit(units_[position_])) {
      ++position_;
    }
  }
  if (!at_end() && (units_[position_] == u'e' || units_[position_] == u'E')) {
    ++position_;
    if (!at_end() && (units_[position_] == u'+' || units_[position_] == u'-')) {
      ++position_;
    }
    if (at_end() || !is_digit(units_[position_])) {
      return fail(current(), ErrorKind::MissingExponent);
    }
    while (!at_end() && is_digit(units_[position_])) {
      ++position_;
    }
  }
  return std::nullopt;
}

Scanner::Outcome Scanner::scan_literal(std::u16string_view word) {
  ++position_;  // the first letter has matched
  for (std::size_t i = 1; i < word.size(); ++i) {
    if (at_end()) {
      return fail(Token::EndOfInput, ErrorKind::UnexpectedToken);
    }
    if (units_[position_] != word[i]) {
      return fail(current(), ErrorKind::UnexpectedToken);
    }
    ++position_;
  }
  return std::nullopt;
}

Scanner::Outcome Scanner::scan_member_name(ErrorKind not_a_string) {
  if (current() != Token::String) {
    return fail(current(), not_a_string);
  }
  ++position_;
  if (auto error = scan_string()) {
    return error;
  }
  skip_whitespace();
  if (current() != Token::Colon) {
    return fail(current(), ErrorKind::ExpectedColon);
  }
  ++position_;
  return std::nullopt;
}

Scanner::Outcome Scanner::produce(bool& opened) {
  opened = false;
  skip_whitespace();
  if (at_end()) {
    return fail(Token::EndOfInput, ErrorKind::UnexpectedToken);
  }
  switch (const Token token = current()) {
    case Token::String:
      ++position_;
      return scan_string();
    case Token::Number:
      return scan_number();
    case Token::TrueLiteral:
      return scan_literal(u"true");
    case Token::FalseLiteral:
      return scan_literal(u"false");
    case Token::NullLiteral:
      return scan_literal(u"null");
    case Token::ObjectOpen:
    case Token::ArrayOpen: {
      const bool object = token == Token::ObjectOpen;
      ++position_;
      skip_whitespace();
      if (!at_end() && units_[position_] == (object ? u'}' : u']')) {
        ++position_;
        return std::nullopt;
      }
      if (at_end()) {
        return fail(Token::EndOfInput,
                    object ? ErrorKind::ExpectedPropertyName : ErrorKind::UnexpectedToken);
      }
      stack_.push_back(object);
      opened = true;
      return object ? scan_member_name(ErrorKind::ExpectedPropertyName) : std::nullopt;
    }
    default:
      return fail(token, ErrorKind::UnexpectedToken);
  }
}

Scanner::Outcome Scanner::consume(bool& more) {
  more = false;
  while (!stack_.empty()) {
    skip_whitespace();
    const bool object = stack_.back();
    const ErrorKind expected =
        object ? ErrorKind::ExpectedCommaOrBrace : ErrorKind::ExpectedCommaOrBracket;
    if (at_end()) {
      return fail(Token::EndOfInput, expected);
    }
    const char16_t u = units_[position_];
    if (u == (object ? u'}' : u']')) {
      ++position_;
      stack_.pop_back();
      continue;
    }
    if (u != u',') {
      return fail(current(), expected);
    }
    ++position_;
    more = true;
    if (object) {
      skip_whitespace();
      return scan_member_name(ErrorKind::ExpectedDoubleQuotedName);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::variant<SyntaxError, Unsupported>> Scanner::run() {
  position_ = 0;
  stack_.clear();
  while (true) {
    bool opened = false;
    if (auto error = produce(opened)) {
      return error;
    }
    if (opened) {
      continue;
    }
    bool more = false;
    if (auto error = consume(more)) {
      return error;
    }
    if (more) {
      continue;
    }
    skip_whitespace();
    if (!at_end()) {
      return fail(current(), ErrorKind::NonWhitespaceAfterJson);
    }
    return std::nullopt;
  }
}

Parsed json_parse(std::string_view raw) {
  // JavaScript strings never hold ill-formed UTF-8; read it the way Node's decoder does.
  const std::string repaired = utf8_lossy::decode(raw);
  const std::string_view text = repaired;
  const std::u16string units = js::utf16_units(text);
  Scanner scanner(units);
  if (auto error = scanner.run()) {
    if (auto* syntax = std::get_if<SyntaxError>(&*error)) {
      return std::move(*syntax);
    }
    return std::get<Unsupported>(std::move(*error));
  }
  auto value = js::parse(text);
  if (!value) {
    return Unsupported{std::string(kUnrepresentableValue)};
  }
  return std::move(*value);
}

std::expected<std::optional<js::JsValue>, Unsupported> json_parse_value(std::string_view text) {
  Parsed parsed = json_parse(text);
  if (auto* value = std::get_if<js::JsValue>(&parsed)) {
    return std::optional<js::JsValue>(std::move(*value));
  }
  if (auto* unsupported = std::get_if<Unsupported>(&parsed);
      unsupported != nullptr && unsupported->reason == kUnrepresentableValue) {
    return std::unexpected(std::move(*unsupported));
  }
  return std::optional<js::JsValue>();
}

}  // namespace base::v8json
