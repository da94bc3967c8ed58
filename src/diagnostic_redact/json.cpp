#include "diagnostic_redact/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/js/json.hpp"
#include "base/js/number.hpp"
#include "base/js/uri.hpp"
#include "base/js/utf8.hpp"
#include "base/js/value.hpp"

namespace diagnostic_redact::json {
namespace {

namespace js = base::js;

constexpr char kHex[] = "0123456789abcdef";

bool is_whitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

char32_t sentinel_of(std::uint16_t unit) {
  return kSentinelBase + (unit - 0xD800u);
}

bool is_high_sentinel(char32_t c) {
  return c >= kSentinelBase && c < kSentinelBase + 0x400;
}

bool is_low_sentinel(char32_t c) {
  return c >= kSentinelBase + 0x400 && c <= kSentinelLast;
}

void append_unit_escape(std::string& out, std::uint32_t unit) {
  out += "\\u";
  out += kHex[(unit >> 12) & 0xF];
  out += kHex[(unit >> 8) & 0xF];
  out += kHex[(unit >> 4) & 0xF];
  out += kHex[unit & 0xF];
}

// The magnitude of a decimal number text that from_chars reported out of range: overflow when
// its decimal exponent is positive, else underflow.
bool overflows(std::string_view number) {
  long exponent = 0;
  const std::size_t e = number.find_first_of("eE");
  if (e != std::string_view::npos) {
    std::string_view digits = number.substr(e + 1);
    const bool negative = !digits.empty() && digits[0] == '-';
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
      digits.remove_prefix(1);
    }
    for (char c : digits) {
      exponent = std::min<long>(exponent * 10 + (c - '0'), 100000000);
    }
    if (negative) {
      exponent = -exponent;
    }
  }
  const std::string_view mantissa = number.substr(0, e);
  const std::size_t point = mantissa.find('.');
  const std::string_view integer = mantissa.substr(0, point);
  const std::size_t first = integer.find_first_not_of("-0");
  if (first != std::string_view::npos) {
    return exponent + static_cast<long>(integer.size() - first) > 0;
  }
  // Integer part zero: count the zeros after the point.
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
  const std::size_t nonzero = fraction.find_first_not_of('0');
  return exponent - static_cast<long>(nonzero == std::string_view::npos ? 0 : nonzero) > 0;
}

}  // namespace

std::vector<const Member*> Json::entries() const {
  std::vector<const Member*> out;
  const auto* object = std::get_if<Object>(&value);
  if (object == nullptr) {
    return out;
  }
  std::vector<std::pair<std::uint32_t, const Member*>> indexed;
  for (const Member& m : *object) {
    if (auto index = js::array_index(m.key)) {
      indexed.emplace_back(*index, &m);
    }
  }
  std::sort(indexed.begin(), indexed.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  out.reserve(object->size());
  for (const auto& [index, member] : indexed) {
    out.push_back(member);
  }
  for (const Member& m : *object) {
    if (!js::array_index(m.key)) {
      out.push_back(&m);
    }
  }
  return out;
}

void Json::write(std::string& out, bool sentinels) const {
  if (std::holds_alternative<std::nullptr_t>(value)) {
    out += "null";
  } else if (const bool* b = std::get_if<bool>(&value)) {
    out += *b ? "true" : "false";
  } else if (const double* d = std::get_if<double>(&value)) {
    if (std::isfinite(*d)) {
      js::append_number(out, *d);
    } else {
      out += "null";
    }
  } else if (const auto* s = std::get_if<std::string>(&value)) {
    json_quote(out, *s, sentinels);
  } else if (const auto* a = std::get_if<Array>(&value)) {
    out += '[';
    for (std::size_t i = 0; i < a->size(); ++i) {
      if (i > 0) {
        out += ',';
      }
      (*a)[i].write(out, sentinels);
    }
    out += ']';
  } else {
    out += '{';
    bool first = true;
    for (const Member* m : entries()) {
      if (!first) {
        out += ',';
      }
      first = false;
      json_quote(out, m->key, sentinels);
      out += ':';
      m->value.write(out, sentinels);
    }
    out += '}';
  }
}

void set_property(Object& object, std::string key, Json value) {
  for (Member& m : object) {
    if (m.key == key) {
      m.value = std::move(value);
      return;
    }
  }
  object.push_back(Member{std::move(key), std::move(value)});
}

void json_quote(std::string& out, std::string_view text, bool sentinels) {
  out += '"';
  std::size_t copied = 0;  // the bytes before it are written
  std::size_t at = sentinels ? text.find('\xF3') : std::string_view::npos;
  while (at != std::string_view::npos) {
    // Sentinels are encoded F3 B0 80 80 to F3 B0 9F BF; any other F3 byte is written as itself.
    if (at + 3 >= text.size() || static_cast<unsigned char>(text[at + 1]) != 0xB0 ||
        static_cast<unsigned char>(text[at + 2]) >= 0xA0) {
      at = text.find('\xF3', at + 1);
      continue;
    }
    js::write_string_content(out, text.substr(copied, at - copied));
    const js::Utf8Char c = js::decode_utf8(text, at);
    std::size_t next = at + c.length;
    bool paired = false;
    if (is_high_sentinel(c.code_point) && next < text.size()) {
      const js::Utf8Char d = js::decode_utf8(text, next);
      if (is_low_sentinel(d.code_point)) {
        const char32_t high = c.code_point - kSentinelBase;
        const char32_t low = d.code_point - kSentinelBase - 0x400;
        js::append_utf8(out, 0x10000 + (high << 10) + low);
        next += d.length;
        paired = true;
      }
    }
    if (!paired) {
      append_unit_escape(out, 0xD800 + (c.code_point - kSentinelBase));
    }
    copied = next;
    at = text.find('\xF3', copied);
  }
  js::write_string_content(out, text.substr(copied));
  out += '"';
}

std::optional<std::uint16_t> Parser::hex4() {
  if (text.size() - position < 4) {
    return std::nullopt;
  }
  std::uint16_t unit = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const char c = text[position + i];
    const int digit = js::hex_digit_value(c);
    if (digit < 0) {
      return std::nullopt;
    }
    unit = static_cast<std::uint16_t>((unit << 4) | digit);
  }
  position += 4;
  return unit;
}

std::optional<std::string> Parser::string() {
  if (position >= text.size() || text[position] != '"') {
    return std::nullopt;
  }
  ++position;
  std::string out;
  while (true) {
    // Copy the run of plain bytes in one step.
    std::size_t run = position;
    while (run < text.size() && text[run] != '"' && text[run] != '\\' &&
           static_cast<unsigned char>(text[run]) >= 0x20) {
      ++run;
    }
    out.append(text.substr(position, run - position));
    position = run;
    if (position >= text.size() || static_cast<unsigned char>(text[position]) < 0x20) {
      return std::nullopt;
    }
    if (text[position] == '"') {
      ++position;
      return out;
    }
    ++position;  // the backslash
    if (position >= text.size()) {
      return std::nullopt;
    }
    const char e = text[position++];
    switch (e) {
      case '"':
      case '/':
      case '\\':
        out += e;
        continue;
      case 'b':
        out += '\b';
        continue;
      case 'f':
        out += '\f';
        continue;
      case 'n':
        out += '\n';
        continue;
      case 'r':
        out += '\r';
        continue;
      case 't':
        out += '\t';
        continue;
      case 'u':
        break;
      default:
        return std::nullopt;
    }
    const auto unit = hex4();
    if (!unit) {
      return std::nullopt;
    }
    if (*unit < 0xD800 || *unit > 0xDFFF) {
      js::append_utf8(out, *unit);
      continue;
    }
    if (*unit <= 0xDBFF && text.substr(position).starts_with("\\u")) {
      const std::size_t after_high = position;
      position += 2;
      const auto low = hex4();
      if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
        js::append_utf8(out, 0x10000 + ((*unit - 0xD800u) << 10) + (*low - 0xDC00u));
        continue;
      }
      position = after_high;
    }
    if (!lone_surrogates) {
      return std::nullopt;
    }
    js::append_utf8(out, sentinel_of(*unit));
  }
}

namespace {

void skip_whitespace(Parser& p) {
  while (p.position < p.text.size() && is_whitespace(p.text[p.position])) {
    ++p.position;
  }
}

bool skip_digits(Parser& p) {
  const std::size_t start = p.position;
  while (p.position < p.text.size() && is_digit(p.text[p.position])) {
    ++p.position;
  }
  return p.position > start;
}

std::optional<Json> read_number(Parser& p) {
  const std::string_view text = p.text;
  const std::size_t start = p.position;
  if (text[p.position] == '-') {
    ++p.position;
  }
  if (p.position >= text.size() || !is_digit(text[p.position])) {
    return std::nullopt;
  }
  if (text[p.position] == '0') {
    ++p.position;
  } else {
    skip_digits(p);
  }
  if (p.position < text.size() && text[p.position] == '.') {
    ++p.position;
    if (!skip_digits(p)) {
      return std::nullopt;
    }
  }
  if (p.position < text.size() && (text[p.position] == 'e' || text[p.position] == 'E')) {
    ++p.position;
    if (p.position < text.size() && (text[p.position] == '+' || text[p.position] == '-')) {
      ++p.position;
    }
    if (!skip_digits(p)) {
      return std::nullopt;
    }
  }
  const std::string_view number = text.substr(start, p.position - start);
  double parsed = 0;
  const auto result = std::from_chars(number.data(), number.data() + number.size(), parsed);
  if (result.ec == std::errc::result_out_of_range) {
    const double magnitude = overflows(number) ? std::numeric_limits<double>::infinity() : 0.0;
    parsed = number[0] == '-' ? -magnitude : magnitude;
  }
  return Json(parsed);
}

// After an element or member: true at the closing `close` (stepped over), false after a comma
// (stepped over, whitespace skipped); nothing on anything else.
std::optional<bool> next_or_close(Parser& p, char close) {
  skip_whitespace(p);
  if (p.position >= p.text.size()) {
    return std::nullopt;
  }
  const char c = p.text[p.position++];
  if (c == close) {
    return true;
  }
  if (c != ',') {
    return std::nullopt;
  }
  skip_whitespace(p);
  return false;
}

std::optional<Json> read_array(Parser& p, std::size_t depth) {
  ++p.position;
  skip_whitespace(p);
  Array items;
  if (p.position < p.text.size() && p.text[p.position] == ']') {
    ++p.position;
    return Json(std::move(items));
  }
  while (true) {
    auto item = p.value(depth + 1);
    if (!item) {
      return std::nullopt;
    }
    items.push_back(std::move(*item));
    const auto closed = next_or_close(p, ']');
    if (!closed) {
      return std::nullopt;
    }
    if (*closed) {
      return Json(std::move(items));
    }
  }
}

std::optional<Json> read_object(Parser& p, std::size_t depth) {
  ++p.position;
  skip_whitespace(p);
  Object members;
  if (p.position < p.text.size() && p.text[p.position] == '}') {
    ++p.position;
    return Json(std::move(members));
  }
  while (true) {
    auto key = p.string();
    if (!key) {
      return std::nullopt;
    }
    skip_whitespace(p);
    if (p.position >= p.text.size() || p.text[p.position] != ':') {
      return std::nullopt;
    }
    ++p.position;
    skip_whitespace(p);
    auto member = p.value(depth + 1);
    if (!member) {
      return std::nullopt;
    }
    set_property(members, std::move(*key), std::move(*member));
    const auto closed = next_or_close(p, '}');
    if (!closed) {
      return std::nullopt;
    }
    if (*closed) {
      return Json(std::move(members));
    }
  }
}

}  // namespace

std::optional<Json> Parser::value(std::size_t depth) {
  if (depth > kMaxDepth || position >= text.size()) {
    return std::nullopt;
  }
  const char c = text[position];
  if (c == '"') {
    auto s = string();
    if (!s) {
      return std::nullopt;
    }
    return Json(std::move(*s));
  }
  if (c == '-' || is_digit(c)) {
    return read_number(*this);
  }
  if (c == '[') {
    return read_array(*this, depth);
  }
  if (c == '{') {
    return read_object(*this, depth);
  }
  const std::string_view rest = text.substr(position);
  if (rest.starts_with("true")) {
    position += 4;
    return Json(true);
  }
  if (rest.starts_with("false")) {
    position += 5;
    return Json(false);
  }
  if (rest.starts_with("null")) {
    position += 4;
    return Json();
  }
  return std::nullopt;
}

}  // namespace diagnostic_redact::json
