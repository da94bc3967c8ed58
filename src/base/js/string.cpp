#include "base/js/string.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/js/number.hpp"
#include "base/js/utf8.hpp"

namespace base::js {

namespace {


constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Headers whose repeats the upstream service drops, keeping the first value.
constexpr std::array<std::string_view, 18> kSingleValueHeaders = {"age",
                                                                  "authorization",
                                                                  "content-length",
                                                                  "content-type",
                                                                  "etag",
                                                                  "expires",
                                                                  "from",
                                                                  "host",
                                                                  "if-modified-since",
                                                                  "if-unmodified-since",
                                                                  "last-modified",
                                                                  "location",
                                                                  "max-forwards",
                                                                  "proxy-authorization",
                                                                  "referer",
                                                                  "retry-after",
                                                                  "server",
                                                                  "user-agent"};
constexpr std::string_view kCookie = "cookie";

void append_u128(std::string& out, unsigned __int128 v) {
  char buf[48];
  char* p = buf + sizeof buf;
  do {
    *--p = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  out.append(p, buf + sizeof buf);
}

void append_js_number(std::string& out, double x) {
  if (!std::isfinite(x) || std::fabs(x) >= 1e21) {
    append_number(out, x);
    return;
  }
  if (x == 0) {
    out += '0';
    return;
  }
  if (x < 0) {
    out += '-';
    x = -x;
  }
  if (x == std::floor(x)) {
    // Below 1e21 < 2^70 the integral value fits 128 bits exactly.
    append_u128(out, static_cast<unsigned __int128>(x));
    return;
  }
  ShortestDigits d = shortest_digits(x);
  std::string_view digits(d.digits.data(), static_cast<std::size_t>(d.count));
  if (d.exponent >= 0) {
    // A fractional number has more digits than integer places.
    auto point = static_cast<std::size_t>(d.exponent + 1);
    out += digits.substr(0, point);
    out += '.';
    out += digits.substr(point);
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out += digits;
  }
}

void append_document_string(std::string& out, const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
    case Type::discarded:
      out += "null";
      return;
    case Type::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Type::number_integer:
      append_js_number(out, static_cast<double>(value.get<std::int64_t>()));
      return;
    case Type::number_unsigned:
      append_js_number(out, static_cast<double>(value.get<std::uint64_t>()));
      return;
    case Type::number_float:
      append_js_number(out, value.get<double>());
      return;
    case Type::string:
      out += value.get_ref<const std::string&>();
      return;
    case Type::array: {
      bool first = true;
      for (const auto& element : value) {
        if (!first) {
          out += ',';
        }
        first = false;
        if (!element.is_null()) {
          append_document_string(out, element);
        }
      }
      return;
    }
    case Type::object:
    case Type::binary:  // not produced by JSON text; written as any other object
      out += "[object Object]";
      return;
  }
}

// Length of the JavaScript white space or line terminator that starts at `i`, or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const std::size_t left = s.size() - i;
  unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
    return 1;
  }
  if (c == 0xC2 && left >= 2 && b(1) == 0xA0) {
    return 2;
  }
  if (left < 3) {
    return 0;
  }
  unsigned char c1 = b(1);
  unsigned char c2 = b(2);
  switch (c) {
    case 0xE1:  // U+1680
      return (c1 == 0x9A && c2 == 0x80) ? 3 : 0;
    case 0xE2:  // U+2000..U+200A, U+2028, U+2029, U+202F, U+205F
      if (c1 == 0x80) {
        return (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF) ? 3 : 0;
      }
      return (c1 == 0x81 && c2 == 0x9F) ? 3 : 0;
    case 0xE3:  // U+3000
      return (c1 == 0x80 && c2 == 0x80) ? 3 : 0;
    case 0xEF:  // U+FEFF
      return (c1 == 0xBB && c2 == 0xBF) ? 3 : 0;
    default:
      return 0;
  }
}

// Length of the white space or line terminator that ends just before `end`, or 0.
std::size_t space_before(std::string_view s, std::size_t end) {
  for (std::size_t len : {1u, 2u, 3u}) {
    if (len <= end && space_at(s, end - len) == len) {
      return len;
    }
  }
  return 0;
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'z') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'Z') {
    return c - 'A' + 10;
  }
  return 99;
}

double prefixed_numeral(std::string_view digits, unsigned radix, const NumberReading& reading) {
  if (reading.plus_after_prefix && !digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
  }
  if (digits.empty()) {
    return kNaN;
  }
  unsigned __int128 value = 0;
  const unsigned __int128 limit = reading.prefixed_fits_64_bits
                                      ? static_cast<unsigned __int128>(~std::uint64_t{0})
                                      : ~static_cast<unsigned __int128>(0);
  for (char c : digits) {
    auto d = static_cast<unsigned>(digit_value(c));
    if (d >= radix) {
      return kNaN;
    }
    if (value > (limit - d) / radix) {
      return kNaN;  // beyond the limit
    }
    value = value * radix + d;
  }
  // The conversion rounds to nearest, ties to even.
  return static_cast<double>(value);
}

// True when `s` is: optional sign, digits with an optional point and at least one digit,
// optional exponent marker, optional sign and at least one digit.
bool is_decimal_numeral(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    ++i;
  }
  std::size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    ++i;
    ++digits;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      ++i;
      ++digits;
    }
  }
  if (digits == 0) {
    return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      ++i;
    }
    std::size_t exponent_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      ++i;
      ++exponent_digits;
    }
    if (exponent_digits == 0) {
      return false;
    }
  }
  return i == s.size();
}

}  // namespace

std::string js_number_string(double x) {
  std::string out;
  append_js_number(out, x);
  return out;
}

std::string js_string(const nlohmann::json& value) {
  std::string out;
  append_document_string(out, value);
  return out;
}

std::string_view js_trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len = space_at(text, begin);
    if (len == 0) {
      break;
    }
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t len = space_before(text, end);
    if (len == 0) {
      break;
    }
    end -= len;
  }
  return text.substr(begin, end - begin);
}

double js_string_to_number(std::string_view text) {
  return js_string_to_number(text, NumberReading{});
}

double js_string_to_number(std::string_view text, const NumberReading& reading) {
  std::string_view s = js_trim(text);
  if (reading.trim_next_line) {
    // U+0085 (C2 85) may sit between other white space at either end.
    constexpr std::string_view kNextLine = "\xC2\x85";
    while (s.starts_with(kNextLine) || s.ends_with(kNextLine)) {
      s = s.starts_with(kNextLine) ? s.substr(kNextLine.size())
                                   : s.substr(0, s.size() - kNextLine.size());
      s = js_trim(s);
    }
  }
  if (s.empty()) {
    return 0.0;
  }
  if (s == "Infinity" || s == "+Infinity") {
    return kInfinity;
  }
  if (s == "-Infinity") {
    return -kInfinity;
  }
  if (s.size() >= 2 && s[0] == '0') {
    switch (s[1]) {
      case 'x':
      case 'X':
        return prefixed_numeral(s.substr(2), 16, reading);
      case 'o':
      case 'O':
        return prefixed_numeral(s.substr(2), 8, reading);
      case 'b':
      case 'B':
        return prefixed_numeral(s.substr(2), 2, reading);
      default:
        break;
    }
  }
  if (!is_decimal_numeral(s)) {
    return kNaN;
  }
  return js::decimal_to_double(s);
}

std::string js_slice_utf16(std::string_view text, std::size_t count) {
  std::string out;
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < text.size() && units < count) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      out += text[i];
      ++i;
      ++units;
      continue;
    }
    Utf8Char c = decode_utf8(text, i);
    if (c.code_point > 0xFFFF) {
      if (units + 1 == count) {
        append_utf8(out, 0xFFFD);  // the cut keeps only the high surrogate
        break;
      }
      units += 2;
    } else {
      units += 1;
    }
    if (c.valid) {
      out.append(text.substr(i, c.length));
    } else {
      append_utf8(out, 0xFFFD);
    }
    i += c.length;
  }
  return out;
}

std::optional<std::string> node_header(std::span<const HeaderField> headers,
                                       std::string_view name) {
  auto same_name = [&](std::string_view other) {
    if (other.size() != name.size()) {
      return false;
    }
    for (std::size_t i = 0; i < other.size(); ++i) {
      char a = other[i];
      char b = name[i];
      if (a >= 'A' && a <= 'Z') {
        a = static_cast<char>(a - 'A' + 'a');
      }
      if (b >= 'A' && b <= 'Z') {
        b = static_cast<char>(b - 'A' + 'a');
      }
      if (a != b) {
        return false;
      }
    }
    return true;
  };
  bool single = false;
  for (std::string_view h : kSingleValueHeaders) {
    single = single || h == name;
  }
  std::string_view separator = name == kCookie ? kCookieSeparator : kHeaderValueSeparator;

  std::optional<std::string> out;
  for (const HeaderField& field : headers) {
    if (!same_name(field.name)) {
      continue;
    }
    if (out) {
      if (single) {
        break;
      }
      *out += separator;
    } else {
      out.emplace();
    }
    for (char byte : field.value) {
      append_utf8(*out, static_cast<unsigned char>(byte));  // Latin-1
    }
  }
  return out;
}

}  // namespace base::js
