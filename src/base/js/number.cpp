#include "base/js/number.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <system_error>

namespace base::js {

namespace {

// Floats below this with no fraction are exact integers whose shortest digits are the
// integer's own digits, so they are written directly.
constexpr double kExactIntegerLimit = 9007199254740992.0;  // 2^53

}  // namespace

ShortestDigits shortest_digits(double x) {
  // std::to_chars without a precision gives the shortest round-trip form, nearest to the value.
  std::array<char, 40> buf;
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(x),
                           std::chars_format::scientific);
  ShortestDigits out;
  const char* p = buf.data();
  const char* end = res.ptr;
  for (; p != end && *p != 'e'; ++p) {
    if (*p != '.') {
      out.digits[static_cast<std::size_t>(out.count++)] = *p;
    }
  }
  // p is at 'e', followed by a sign and at least two digits.
  ++p;
  bool negative = *p == '-';
  ++p;
  int e = 0;
  for (; p != end; ++p) {
    e = e * 10 + (*p - '0');
  }
  out.exponent = negative ? -e : e;
  return out;
}

void append_number(std::string& out, double x) {
  if (std::isnan(x)) {
    out += "NaN";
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
  if (std::isinf(x)) {
    out += "Infinity";
    return;
  }
  if (x < kExactIntegerLimit && x == std::floor(x)) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint64_t>(x));
    out.append(buf, res.ptr);
    return;
  }
  ShortestDigits d = shortest_digits(x);
  std::string_view digits(d.digits.data(), static_cast<std::size_t>(d.count));
  const int k = d.count;
  const int n = d.exponent + 1;
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out += digits.substr(0, static_cast<std::size_t>(n));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += d.exponent > 0 ? '+' : '-';
    char buf[8];
    auto res = std::to_chars(buf, buf + sizeof buf, std::abs(d.exponent));
    out.append(buf, res.ptr);
  }
}

double decimal_to_double(std::string_view numeral) {
  bool negative = false;
  std::string_view s = numeral;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  double value = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  if (res.ec == std::errc()) {
    return negative ? -value : value;
  }
  // Out of range: the decimal exponent of the first significant digit tells overflow from
  // underflow. An all-zero significand never gets here.
  std::int64_t place = 0;  // decimal exponent of the digit being looked at
  std::size_t i = 0;
  std::size_t integer_digits = 0;
  while (integer_digits < s.size() && s[integer_digits] >= '0' && s[integer_digits] <= '9') {
    ++integer_digits;
  }
  std::int64_t first = 0;
  bool found = false;
  for (; i < s.size() && s[i] != 'e' && s[i] != 'E'; ++i) {
    if (s[i] == '.') {
      continue;
    }
    place = i < integer_digits ? static_cast<std::int64_t>(integer_digits - i - 1)
                               : -static_cast<std::int64_t>(i - integer_digits);
    if (s[i] != '0') {
      first = place;
      found = true;
      break;
    }
  }
  while (i < s.size() && s[i] != 'e' && s[i] != 'E') {
    ++i;
  }
  std::int64_t exponent = 0;
  if (i < s.size()) {
    ++i;
    bool exponent_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      exponent_negative = s[i] == '-';
      ++i;
    }
    for (; i < s.size(); ++i) {
      exponent = std::min<std::int64_t>(exponent * 10 + (s[i] - '0'), 1'000'000'000'000);
    }
    exponent = exponent_negative ? -exponent : exponent;
  }
  double magnitude =
      (found && first + exponent > 0) ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -magnitude : magnitude;
}

std::string number_to_string(double x) {
  std::string out;
  append_number(out, x);
  return out;
}

}  // namespace base::js
