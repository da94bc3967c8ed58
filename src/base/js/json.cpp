#include "base/js/json.hpp"

#include <array>
#include <cstring>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/js/number.hpp"
#include "base/js/uri.hpp"
#include "base/js/utf8.hpp"

namespace base::js {

namespace {

struct ErrorRow {
  JsonErrorCode code;
  std::string_view text;
  bool positioned;
};

constexpr ErrorRow kErrorRows[] = {
    {JsonErrorCode::UnexpectedToken, kUnexpectedToken, true},
    {JsonErrorCode::UnexpectedNonWhitespace, kUnexpectedNonWhitespace, true},
    {JsonErrorCode::BadControlCharacter, kBadControlCharacter, false},
    {JsonErrorCode::UnterminatedString, kUnterminatedString, false},
    {JsonErrorCode::BadEscapedCharacter, kBadEscapedCharacter, false},
    {JsonErrorCode::BadUnicodeEscape, kBadUnicodeEscape, false},
    {JsonErrorCode::LoneSurrogate, kLoneSurrogate, false},
    {JsonErrorCode::NestingTooDeep, kNestingTooDeep, false},
    {JsonErrorCode::InvalidUtf8, kInvalidUtf8, true},
    {JsonErrorCode::NestingTooDeepForPort, kNestingTooDeepForPort, false},
    {JsonErrorCode::ReservedCharacter, kReservedCharacter, false},
};

// Byte classes inside a string: 0 copied as is, 1 ends the plain run (control character,
// quotation mark, backslash), 2 starts a multi-byte character to check.
constexpr std::array<std::uint8_t, 256> kStringClass = [] {
  std::array<std::uint8_t, 256> table{};
  for (int b = 0; b < 0x20; ++b) {
    table[static_cast<std::size_t>(b)] = 1;
  }
  table['"'] = 1;
  table['\\'] = 1;
  for (int b = 0x80; b < 0x100; ++b) {
    table[static_cast<std::size_t>(b)] = 2;
  }
  return table;
}();

constexpr double kPowersOf10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The code unit of the four hexadecimal digits at `at`, if there are four.
std::optional<std::uint16_t> hex4_at(std::string_view text, std::size_t at) {
  if (at > text.size() || text.size() - at < 4) {
    return std::nullopt;
  }
  unsigned unit = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const int digit = hex_digit_value(text[at + i]);
    if (digit < 0) {
      return std::nullopt;
    }
    unit = unit * 16 + static_cast<unsigned>(digit);
  }
  return static_cast<std::uint16_t>(unit);
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

JsonError make_json_error(JsonErrorCode code, std::size_t position) {
  for (const ErrorRow& row : kErrorRows) {
    if (row.code == code) {
      std::string message =
          row.positioned ? fmt::format("{}{}", row.text, position) : std::string(row.text);
      return JsonError{code, std::move(message), {}, false};
    }
  }
  return JsonError{code, std::string(kUnexpectedToken), {}, false};  // every code has a row
}

bool Parser::fail(JsonErrorCode code, std::size_t at) {
  error_ = make_json_error(code, at);
  return false;
}

void Parser::skip_space() {
  while (position < text.size() && is_space(text[position])) {
    ++position;
  }
}

bool Parser::read_value(JsValue& out) {
  if (position >= text.size()) {
    return fail(JsonErrorCode::UnexpectedToken, text.size());
  }
  switch (text[position]) {
    case '"': {
      std::string s;
      if (!read_string(s)) {
        return false;
      }
      out = JsValue(std::move(s));
      return true;
    }
    case '[':
      return read_array(out);
    case '{':
      return read_object(out);
    case 't':
      return read_literal("true", JsValue(true), out);
    case 'f':
      return read_literal("false", JsValue(false), out);
    case 'n':
      return read_literal("null", JsValue(), out);
    default:
      if (text[position] == '-' || is_digit(text[position])) {
        return read_number(out);
      }
      return fail(JsonErrorCode::UnexpectedToken, position);
  }
}

bool Parser::read_literal(std::string_view word, JsValue result, JsValue& out) {
  if (position > text.size() || text.substr(position, word.size()) != word) {
    return fail(JsonErrorCode::UnexpectedToken, position);
  }
  position += word.size();
  out = std::move(result);
  return true;
}

bool Parser::read_number(JsValue& out) {
  const std::size_t start = position;
  const std::size_t n = text.size();
  const char* s = text.data();
  bool negative = false;
  if (s[position] == '-') {
    negative = true;
    ++position;
    if (position >= n || !is_digit(s[position])) {
      return fail(JsonErrorCode::UnexpectedToken, position);
    }
  }
  // Significant digits collected while they fit a float exactly.
  std::uint64_t mantissa = 0;
  int digits = 0;
  int fraction_digits = 0;
  if (s[position] == '0') {
    ++position;
  } else {
    while (position < n && is_digit(s[position])) {
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(s[position] - '0');
      ++digits;
      ++position;
    }
  }
  if (position < n && s[position] == '.') {
    ++position;
    if (position >= n || !is_digit(s[position])) {
      return fail(JsonErrorCode::UnexpectedToken, position);
    }
    while (position < n && is_digit(s[position])) {
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(s[position] - '0');
      ++digits;
      ++fraction_digits;
      ++position;
    }
  }
  bool has_exponent = false;
  if (position < n && (s[position] == 'e' || s[position] == 'E')) {
    has_exponent = true;
    ++position;
    if (position < n && (s[position] == '+' || s[position] == '-')) {
      ++position;
    }
    if (position >= n || !is_digit(s[position])) {
      return fail(JsonErrorCode::UnexpectedToken, position);
    }
    while (position < n && is_digit(s[position])) {
      ++position;
    }
  }
  // Up to 15 digits and a power of ten up to 22 are exact floats, so one multiplication or
  // division rounds correctly; everything else takes the general conversion.
  if (!has_exponent && digits <= 15 && fraction_digits <= 22) {
    double value = static_cast<double>(mantissa);
    if (fraction_digits > 0) {
      value /= kPowersOf10[fraction_digits];
    }
    out = JsValue(negative ? -value : value);
    return true;
  }
  out = JsValue(decimal_to_double(text.substr(start, position - start)));
  return true;
}

bool Parser::read_hex4(std::uint16_t& out) {
  const std::optional<std::uint16_t> unit = hex4_at(text, position);
  if (!unit) {
    return fail(JsonErrorCode::BadUnicodeEscape);
  }
  position += 4;
  out = *unit;
  return true;
}

bool Parser::read_unicode_escape(std::string& out) {
  std::uint16_t unit = 0;
  if (!read_hex4(unit)) {
    return false;
  }
  const bool high = unit >= 0xD800 && unit <= 0xDBFF;
  const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
  if (!high && !low) {
    append_utf8(out, unit);
    return true;
  }
  if (options.keep_lone_surrogates) {
    // JSON.parse pairs a high surrogate with an escaped low one right after it; any other unit
    // stays alone, and what follows is read as usual.
    if (high && text.size() - position >= 6 && text[position] == '\\' &&
        text[position + 1] == 'u') {
      const std::optional<std::uint16_t> next = hex4_at(text, position + 2);
      if (next && *next >= 0xDC00 && *next <= 0xDFFF) {
        position += 6;
        const char32_t cp =
            0x10000 + (static_cast<char32_t>(unit - 0xD800) << 10) + (*next - 0xDC00);
        if (cp >= kReservedFirst) {
          // The character would read back as a lone surrogate.
          return fail(JsonErrorCode::ReservedCharacter);
        }
        append_utf8(out, cp);
        return true;
      }
    }
    append_utf8(out, kReservedFirst + (unit - 0xD800));
    return true;
  }
  if (low || text.size() - position < 2 || text[position] != '\\' || text[position + 1] != 'u') {
    return fail(JsonErrorCode::LoneSurrogate);
  }
  position += 2;
  std::uint16_t second = 0;
  if (!read_hex4(second)) {
    return false;
  }
  if (second < 0xDC00 || second > 0xDFFF) {
    return fail(JsonErrorCode::LoneSurrogate);
  }
  append_utf8(out, 0x10000 + (static_cast<char32_t>(unit - 0xD800) << 10) + (second - 0xDC00));
  return true;
}

bool Parser::read_string(std::string& out) {
  const std::size_t n = text.size();
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  ++position;  // the opening quotation mark
  for (;;) {
    // The longest run of plain bytes, checked as UTF-8 where it is not ASCII.
    std::size_t run = position;
    while (run < n) {
      std::uint8_t cls = kStringClass[s[run]];
      if (cls == 0) {
        ++run;
      } else if (cls == 2) {
        Utf8Char c = decode_utf8(text, run);
        if (!c.valid) {
          return fail(JsonErrorCode::InvalidUtf8, run);
        }
        if (c.code_point >= kReservedFirst) {
          // Value texts carry lone surrogates as these characters; one read as itself would be
          // written back as a lone surrogate.
          return fail(JsonErrorCode::ReservedCharacter);
        }
        run += c.length;
      } else {
        break;
      }
    }
    out.append(text.data() + position, run - position);
    position = run;
    if (position >= n || s[position] < 0x20) {
      return fail(JsonErrorCode::BadControlCharacter);
    }
    if (s[position] == '"') {
      ++position;
      return true;
    }
    // A backslash.
    if (position + 1 >= n) {
      return fail(JsonErrorCode::UnterminatedString);
    }
    char escape = text[position + 1];
    position += 2;
    switch (escape) {
      case '"':
      case '\\':
      case '/':
        out += escape;
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u':
        if (!read_unicode_escape(out)) {
          return false;
        }
        break;
      default:
        return fail(JsonErrorCode::BadEscapedCharacter);
    }
  }
}

bool Parser::open_nesting() {
  if (++depth > options.max_depth) {
    return fail(options.depth_refusal);
  }
  return true;
}

bool Parser::read_array(JsValue& out) {
  if (!open_nesting()) {
    return false;
  }
  ++position;
  skip_space();
  if (position < text.size() && text[position] == ']') {
    ++position;
    --depth;
    out = JsValue(JsArray{});
    return true;
  }
  const std::size_t base = element_stack_.size();
  for (;;) {
    skip_space();
    JsValue element;
    if (!read_value(element)) {
      return false;
    }
    element_stack_.push_back(std::move(element));
    skip_space();
    if (position < text.size() && text[position] == ',') {
      ++position;
      continue;
    }
    if (position < text.size() && text[position] == ']') {
      ++position;
      --depth;
      auto first = element_stack_.begin() + static_cast<std::ptrdiff_t>(base);
      JsArray array(std::make_move_iterator(first), std::make_move_iterator(element_stack_.end()));
      element_stack_.erase(first, element_stack_.end());
      out = JsValue(std::move(array));
      return true;
    }
    return fail(JsonErrorCode::UnexpectedToken, position);
  }
}

bool Parser::read_object(JsValue& out) {
  if (!open_nesting()) {
    return false;
  }
  ++position;
  skip_space();
  if (position < text.size() && text[position] == '}') {
    ++position;
    --depth;
    out = JsValue(JsObject{});
    return true;
  }
  const std::size_t base = entry_stack_.size();
  for (;;) {
    skip_space();
    if (position >= text.size() || text[position] != '"') {
      return fail(JsonErrorCode::UnexpectedToken, position);
    }
    JsEntry entry;
    if (!read_string(entry.key)) {
      return false;
    }
    skip_space();
    if (position >= text.size() || text[position] != ':') {
      return fail(JsonErrorCode::UnexpectedToken, position);
    }
    ++position;
    skip_space();
    if (!read_value(entry.value)) {
      return false;
    }
    entry_stack_.push_back(std::move(entry));
    skip_space();
    if (position < text.size() && text[position] == ',') {
      ++position;
      continue;
    }
    if (position < text.size() && text[position] == '}') {
      ++position;
      --depth;
      auto first = entry_stack_.begin() + static_cast<std::ptrdiff_t>(base);
      std::vector<JsEntry> entries(std::make_move_iterator(first),
                                   std::make_move_iterator(entry_stack_.end()));
      entry_stack_.erase(first, entry_stack_.end());
      out = JsValue(object_from_entries(std::move(entries)));
      return true;
    }
    return fail(JsonErrorCode::UnexpectedToken, position);
  }
}

std::expected<JsValue, JsonError> Parser::value() {
  JsValue out;
  if (!read_value(out)) {
    return std::unexpected(std::move(error_));
  }
  return out;
}

std::expected<std::string, JsonError> Parser::string() {
  std::string out;
  if (!read_string(out)) {
    return std::unexpected(std::move(error_));
  }
  return out;
}

std::expected<JsValue, JsonError> Parser::literal(std::string_view word, JsValue result) {
  JsValue out;
  if (!read_literal(word, std::move(result), out)) {
    return std::unexpected(std::move(error_));
  }
  return out;
}

std::expected<std::uint16_t, JsonError> Parser::hex4() {
  std::uint16_t unit = 0;
  if (!read_hex4(unit)) {
    return std::unexpected(std::move(error_));
  }
  return unit;
}

std::expected<JsValue, JsonError> parse(std::string_view text) {
  return parse(text, ParseOptions{});
}

std::expected<JsValue, JsonError> parse(std::string_view text, const ParseOptions& options) {
  Parser parser(text, options);
  parser.skip_space();
  JsValue out;
  if (!parser.read_value(out)) {
    return std::unexpected(std::move(parser.error_));
  }
  parser.skip_space();
  if (parser.position < text.size()) {
    return std::unexpected(
        make_json_error(JsonErrorCode::UnexpectedNonWhitespace, parser.position));
  }
  return out;
}

}  // namespace base::js
