#include "workflow_protocol/codec/text_reader.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/js/number.hpp"
#include "base/js/utf8.hpp"

namespace workflow_protocol::codec {
namespace {

bool is_digit(unsigned char c) {
  return c >= '0' && c <= '9';
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

ReadError syntax_error(std::string_view message) {
  return ReadError{std::string(message), std::nullopt};
}

}  // namespace

std::string Number::found() const {
  switch (kind) {
    case Kind::Unsigned:
      return found::unsigned_integer(u64);
    case Kind::Signed:
      return found::integer(i64);
    case Kind::Float:
      return found::floating(f64);
  }
  return found::floating(f64);
}

void TextReader::skip_space() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      return;
    }
    ++pos_;
  }
}

Position TextReader::position_of(std::size_t offset) const {
  Position p;
  const char* data = text_.data();
  const char* from = data;
  const char* end = data + offset;
  std::size_t line_start = 0;
  while (from < end) {
    const auto* nl = static_cast<const char*>(std::memchr(from, '\n', static_cast<std::size_t>(end - from)));
    if (nl == nullptr) {
      break;
    }
    ++p.line;
    line_start = static_cast<std::size_t>(nl - data) + 1;
    from = nl + 1;
  }
  p.column = offset - line_start;
  return p;
}

Position TextReader::position_here() {
  // Lines are counted on from where the last call stopped: the reader only moves forward.
  const char* data = text_.data();
  const char* from = data + counted_;
  const char* end = data + pos_;
  while (from < end) {
    const auto* nl =
        static_cast<const char*>(std::memchr(from, '\n', static_cast<std::size_t>(end - from)));
    if (nl == nullptr) {
      break;
    }
    ++counted_line_;
    counted_line_start_ = static_cast<std::size_t>(nl - data) + 1;
    from = nl + 1;
  }
  counted_ = pos_;
  return Position{counted_line_, pos_ - counted_line_start_};
}

ReadError TextReader::here(ReadError error) const {
  if (!error.position) {
    error.position = position_of(pos_);
  }
  return error;
}

ReadError TextReader::past_peek(std::string_view message) const {
  ReadError error = syntax_error(message);
  error.position = position_of(pos_ < text_.size() ? pos_ + 1 : text_.size());
  return error;
}

Status TextReader::enter() {
  if (--budget_ == 0) {
    ++budget_;
    return std::unexpected(past_peek(syntax::kRecursionLimit));
  }
  return {};
}

Status TextReader::hex4(std::uint16_t& out) {
  if (pos_ + 4 > text_.size()) {
    pos_ = text_.size();
    return std::unexpected(here(syntax_error(syntax::kEofString)));
  }
  out = 0;
  for (int i = 0; i < 4; ++i) {
    const int v = hex_value(static_cast<unsigned char>(text_[pos_]));
    ++pos_;
    if (v < 0) {
      return std::unexpected(here(syntax_error(syntax::kInvalidEscape)));
    }
    out = static_cast<std::uint16_t>(out * 16 + v);
  }
  return {};
}

Result<std::string> TextReader::string() {
  ++pos_;  // opening quote
  std::string out;
  std::size_t run = pos_;
  while (true) {
    // Copy the plain run up to the next quote, backslash or control character at once.
    while (pos_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) {
        break;
      }
      ++pos_;
    }
    out.append(text_.data() + run, pos_ - run);
    if (pos_ >= text_.size()) {
      return std::unexpected(here(syntax_error(syntax::kEofString)));
    }
    const auto c = static_cast<unsigned char>(text_[pos_]);
    ++pos_;
    if (c == '"') {
      if (!base::js::is_valid_utf8(out)) {
        return std::unexpected(here(syntax_error(syntax::kInvalidCodePoint)));
      }
      return out;
    }
    if (c < 0x20) {
      return std::unexpected(here(syntax_error(syntax::kControlCharacter)));
    }
    // A backslash.
    if (pos_ >= text_.size()) {
      return std::unexpected(here(syntax_error(syntax::kEofString)));
    }
    const auto e = static_cast<unsigned char>(text_[pos_]);
    ++pos_;
    switch (e) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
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
      case 'u': {
        std::uint16_t n = 0;
        if (auto s = hex4(n); !s) {
          return std::unexpected(std::move(s.error()));
        }
        if (n >= 0xDC00 && n <= 0xDFFF) {
          return std::unexpected(here(syntax_error(syntax::kLoneLeadingSurrogate)));
        }
        if (n < 0xD800 || n > 0xDBFF) {
          base::js::append_utf8(out, n);
          break;
        }
        // A leading surrogate must be followed by an escaped trailing one.
        for (const char expected : {'\\', 'u'}) {
          if (pos_ >= text_.size()) {
            return std::unexpected(here(syntax_error(syntax::kEofString)));
          }
          const char got = text_[pos_];
          ++pos_;
          if (got != expected) {
            return std::unexpected(here(syntax_error(syntax::kUnexpectedEndOfHexEscape)));
          }
        }
        std::uint16_t n2 = 0;
        if (auto s = hex4(n2); !s) {
          return std::unexpected(std::move(s.error()));
        }
        if (n2 < 0xDC00 || n2 > 0xDFFF) {
          return std::unexpected(here(syntax_error(syntax::kLoneLeadingSurrogate)));
        }
        base::js::append_utf8(out, 0x10000 + ((char32_t{n} - 0xD800) << 10) + (n2 - 0xDC00));
        break;
      }
      default:
        return std::unexpected(here(syntax_error(syntax::kInvalidEscape)));
    }
    run = pos_;
  }
}

Status TextReader::skip_string() {
  ++pos_;
  while (true) {
    while (pos_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) {
        break;
      }
      ++pos_;
    }
    if (pos_ >= text_.size()) {
      return std::unexpected(here(syntax_error(syntax::kEofString)));
    }
    const auto c = static_cast<unsigned char>(text_[pos_]);
    ++pos_;
    if (c == '"') {
      return {};
    }
    if (c < 0x20) {
      return std::unexpected(here(syntax_error(syntax::kControlCharacter)));
    }
    if (pos_ >= text_.size()) {
      return std::unexpected(here(syntax_error(syntax::kEofString)));
    }
    const char e = text_[pos_];
    ++pos_;
    if (e == 'u') {
      std::uint16_t ignored = 0;
      if (auto s = hex4(ignored); !s) {
        return s;
      }
    } else if (std::strchr("\"\\/bfnrt", e) == nullptr || e == '\0') {
      return std::unexpected(here(syntax_error(syntax::kInvalidEscape)));
    }
  }
}

// Grammar of a number; `integral` tells whether it had neither fraction nor exponent.
// Shared by reading and skipping: the digits are only checked here.
Status TextReader::skip_number() {
  if (text_[pos_] == '-') {
    ++pos_;
  }
  if (pos_ >= text_.size()) {
    return std::unexpected(here(syntax_error(syntax::kInvalidNumber)));
  }
  const auto first = static_cast<unsigned char>(text_[pos_]);
  ++pos_;
  if (first == '0') {
    if (auto next = peek(); next && is_digit(*next)) {
      return std::unexpected(past_peek(syntax::kInvalidNumber));
    }
  } else if (!is_digit(first)) {
    return std::unexpected(here(syntax_error(syntax::kInvalidNumber)));
  }
  while (peek() && is_digit(*peek())) {
    ++pos_;
  }
  if (peek() == '.') {
    ++pos_;
    if (!peek()) {
      return std::unexpected(past_peek(syntax::kEofValue));
    }
    if (!is_digit(*peek())) {
      return std::unexpected(past_peek(syntax::kInvalidNumber));
    }
    while (peek() && is_digit(*peek())) {
      ++pos_;
    }
  }
  if (peek() == 'e' || peek() == 'E') {
    ++pos_;
    if (peek() == '+' || peek() == '-') {
      ++pos_;
    }
    if (!peek()) {
      return std::unexpected(past_peek(syntax::kEofValue));
    }
    if (!is_digit(*peek())) {
      return std::unexpected(past_peek(syntax::kInvalidNumber));
    }
    while (peek() && is_digit(*peek())) {
      ++pos_;
    }
  }
  return {};
}

Result<Number> TextReader::number() {
  const std::size_t start = pos_;
  if (auto s = skip_number(); !s) {
    return std::unexpected(std::move(s.error()));
  }
  const std::string_view numeral = text_.substr(start, pos_ - start);
  const bool negative = numeral.front() == '-';
  Number n;
  if (numeral.find_first_of(".eE") == std::string_view::npos) {
    std::uint64_t magnitude = 0;
    bool overflow = false;
    for (char c : numeral.substr(negative ? 1 : 0)) {
      const auto d = static_cast<std::uint64_t>(c - '0');
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
        overflow = true;
        break;
      }
      magnitude = magnitude * 10 + d;
    }
    if (!overflow && !negative) {
      n.kind = Number::Kind::Unsigned;
      n.u64 = magnitude;
      return n;
    }
    if (!overflow && magnitude != 0 &&
        magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
      n.kind = Number::Kind::Signed;
      n.i64 = static_cast<std::int64_t>(0 - magnitude);
      return n;
    }
  }
  n.kind = Number::Kind::Float;
  n.f64 = base::js::decimal_to_double(numeral);
  if (std::isinf(n.f64)) {
    return std::unexpected(here(syntax_error(syntax::kNumberOutOfRange)));
  }
  return n;
}

Status TextReader::literal(std::string_view word) {
  ++pos_;
  for (char expected : word.substr(1)) {
    if (pos_ >= text_.size()) {
      return std::unexpected(here(syntax_error(syntax::kEofValue)));
    }
    const char got = text_[pos_];
    ++pos_;
    if (got != expected) {
      return std::unexpected(here(syntax_error(syntax::kExpectedIdent)));
    }
  }
  return {};
}

Status TextReader::skip_value() {
  // Open containers, innermost last: '[' or '{'. No recursion and no nesting budget, so any
  // depth of brackets under a skipped key is only verified.
  std::vector<char> open;
  while (true) {
    // A value starts here.
    skip_space();
    auto c = peek();
    if (!c) {
      return std::unexpected(here(syntax_error(syntax::kEofValue)));
    }
    bool container_opened = false;
    switch (*c) {
      case '[':
      case '{': {
        ++pos_;
        skip_space();
        const char close = *c == '[' ? ']' : '}';
        if (peek() == close) {
          ++pos_;
          break;
        }
        if (*c == '{') {
          if (!peek()) {
            return std::unexpected(here(syntax_error(syntax::kEofObject)));
          }
          if (peek() != '"') {
            return std::unexpected(past_peek(syntax::kKeyMustBeString));
          }
          if (auto s = skip_string(); !s) {
            return s;
          }
          skip_space();
          if (!peek()) {
            return std::unexpected(here(syntax_error(syntax::kEofObject)));
          }
          if (peek() != ':') {
            return std::unexpected(past_peek(syntax::kExpectedColon));
          }
          ++pos_;
        }
        open.push_back(*c);
        container_opened = true;
        break;
      }
      case '"':
        if (auto s = skip_string(); !s) {
          return s;
        }
        break;
      case 'n':
        if (auto s = literal("null"); !s) {
          return s;
        }
        break;
      case 't':
        if (auto s = literal("true"); !s) {
          return s;
        }
        break;
      case 'f':
        if (auto s = literal("false"); !s) {
          return s;
        }
        break;
      default:
        if (*c == '-' || is_digit(*c)) {
          if (auto s = skip_number(); !s) {
            return s;
          }
          break;
        }
        return std::unexpected(past_peek(syntax::kExpectedValue));
    }
    if (container_opened) {
      continue;
    }
    // After a value: close containers or move to the next element or entry.
    while (true) {
      if (open.empty()) {
        return {};
      }
      skip_space();
      const bool in_array = open.back() == '[';
      c = peek();
      if (!c) {
        return std::unexpected(
            here(syntax_error(in_array ? syntax::kEofList : syntax::kEofObject)));
      }
      if (*c == (in_array ? ']' : '}')) {
        ++pos_;
        open.pop_back();
        continue;
      }
      if (*c != ',') {
        return std::unexpected(past_peek(in_array ? syntax::kExpectedListCommaOrEnd
                                                  : syntax::kExpectedObjectCommaOrEnd));
      }
      ++pos_;
      skip_space();
      c = peek();
      if (!c) {
        return std::unexpected(here(syntax_error(syntax::kEofValue)));
      }
      if (*c == (in_array ? ']' : '}')) {
        return std::unexpected(past_peek(syntax::kTrailingComma));
      }
      if (!in_array) {
        if (*c != '"') {
          return std::unexpected(past_peek(syntax::kKeyMustBeString));
        }
        if (auto s = skip_string(); !s) {
          return s;
        }
        skip_space();
        if (!peek()) {
          return std::unexpected(here(syntax_error(syntax::kEofObject)));
        }
        if (peek() != ':') {
          return std::unexpected(past_peek(syntax::kExpectedColon));
        }
        ++pos_;
      }
      break;  // the next value
    }
  }
}

namespace {

// Objects with at least this many keys look for a repeated key in a set of their keys.
constexpr std::size_t kScannedKeys = 32;

}  // namespace

Result<Buffered> TextReader::buffer_value(bool track_path) {
  skip_space();
  auto c = peek();
  if (!c) {
    return std::unexpected(here(syntax_error(syntax::kEofValue)));
  }
  Buffered out;
  switch (*c) {
    case '"': {
      auto s = string();
      if (!s) {
        return std::unexpected(std::move(s.error()));
      }
      out.kind = Buffered::Kind::String;
      out.text = std::move(*s);
      return out;
    }
    case 'n':
    case 't':
    case 'f': {
      const std::string_view word = *c == 'n' ? "null" : *c == 't' ? "true" : "false";
      if (auto s = literal(word); !s) {
        return std::unexpected(std::move(s.error()));
      }
      out.kind = *c == 'n' ? Buffered::Kind::Null : Buffered::Kind::Bool;
      out.boolean = *c == 't';
      return out;
    }
    case '[':
    case '{': {
      if (auto s = enter(); !s) {
        return std::unexpected(std::move(s.error()));
      }
      ++pos_;
      const bool array = *c == '[';
      out.kind = array ? Buffered::Kind::Array : Buffered::Kind::Object;
      bool first = true;
      std::unordered_set<std::string> keys;  // the object's keys, once it is large
      while (true) {
        skip_space();
        auto next = peek();
        if (!next) {
          return std::unexpected(
              here(syntax_error(array ? syntax::kEofList : syntax::kEofObject)));
        }
        if (*next == (array ? ']' : '}')) {
          ++pos_;
          break;
        }
        if (!first) {
          if (*next != ',') {
            return std::unexpected(past_peek(array ? syntax::kExpectedListCommaOrEnd
                                                   : syntax::kExpectedObjectCommaOrEnd));
          }
          ++pos_;
          skip_space();
          next = peek();
          if (!next) {
            return std::unexpected(here(syntax_error(syntax::kEofValue)));
          }
          if (*next == (array ? ']' : '}')) {
            return std::unexpected(past_peek(syntax::kTrailingComma));
          }
        }
        first = false;
        if (array) {
          auto element = buffer_value(track_path);
          if (!element) {
            if (track_path) {
              return std::unexpected(under_index(std::move(element.error()), out.elements.size()));
            }
            return element;
          }
          out.elements.push_back(std::move(*element));
          continue;
        }
        if (*next != '"') {
          return std::unexpected(past_peek(syntax::kKeyMustBeString));
        }
        auto key = string();
        if (!key) {
          return std::unexpected(std::move(key.error()));
        }
        skip_space();
        if (refuse_repeated_keys_ || note_repeated_keys_) {
          // A scan of the keys so far while the object is small; past that a set of them, so
          // that a large object costs linear time.
          bool repeated = false;
          if (out.entries.size() < kScannedKeys) {
            for (const auto& entry : out.entries) {
              if (entry.first == *key) {
                repeated = true;
                break;
              }
            }
          } else {
            if (keys.empty()) {
              for (const auto& entry : out.entries) {
                keys.insert(entry.first);
              }
            }
            repeated = !keys.insert(*key).second;
          }
          if (repeated) {
            if (refuse_repeated_keys_) {
              return std::unexpected(here(duplicate_field(*key)));
            }
            out.repeats.emplace_back(out.entries.size(), position_here());
          }
        }
        if (!peek()) {
          return std::unexpected(here(syntax_error(syntax::kEofObject)));
        }
        if (peek() != ':') {
          return std::unexpected(past_peek(syntax::kExpectedColon));
        }
        ++pos_;
        auto value = buffer_value(track_path);
        if (!value) {
          if (track_path) {
            return std::unexpected(under_key(std::move(value.error()), *key));
          }
          return value;
        }
        out.entries.emplace_back(std::move(*key), std::move(*value));
      }
      leave();
      return out;
    }
    default:
      break;
  }
  if (*c == '-' || is_digit(*c)) {
    auto n = number();
    if (!n) {
      return std::unexpected(std::move(n.error()));
    }
    switch (n->kind) {
      case Number::Kind::Unsigned:
        out.kind = Buffered::Kind::Unsigned;
        out.u64 = n->u64;
        break;
      case Number::Kind::Signed:
        out.kind = Buffered::Kind::Signed;
        out.i64 = n->i64;
        break;
      case Number::Kind::Float:
        out.kind = Buffered::Kind::Float;
        out.f64 = n->f64;
        break;
    }
    return out;
  }
  return std::unexpected(past_peek(syntax::kExpectedValue));
}

Status TextReader::finish() {
  skip_space();
  if (peek()) {
    return std::unexpected(past_peek(syntax::kTrailingCharacters));
  }
  return {};
}

ReadError TextReader::invalid_type_here(std::string_view expected) {
  skip_space();
  const auto c = peek();
  if (!c) {
    return here(syntax_error(syntax::kEofValue));
  }
  std::string what;
  switch (*c) {
    case '[':
      what = found::sequence();
      break;
    case '{':
      what = found::map();
      break;
    case '"': {
      auto s = string();
      if (!s) {
        return std::move(s.error());
      }
      what = found::string(*s);
      break;
    }
    case 'n':
    case 't':
    case 'f': {
      const std::string_view word = *c == 'n' ? "null" : *c == 't' ? "true" : "false";
      if (auto s = literal(word); !s) {
        return std::move(s.error());
      }
      what = *c == 'n' ? found::null() : found::boolean(*c == 't');
      break;
    }
    default:
      if (*c == '-' || is_digit(*c)) {
        auto n = number();
        if (!n) {
          return std::move(n.error());
        }
        what = n->found();
        break;
      }
      return past_peek(syntax::kExpectedValue);
  }
  return here(invalid_type(what, expected));
}

}  // namespace workflow_protocol::codec
