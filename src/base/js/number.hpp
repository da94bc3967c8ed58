#pragma once
// JavaScript's conversion of a number to text (Number::toString with radix 10), built on the
// shortest round-trip decimal digits of a 64-bit float.

#include <array>
#include <string>
#include <string_view>

namespace base::js {

// The shortest decimal digits d1...dk (no leading or trailing zero) and exponent e such that
// d1.d2...dk x 10^e reads back as exactly the given float; among equally short strings, the one
// nearest to it.
struct ShortestDigits {
  std::array<char, 17> digits;  // ASCII digits, `count` of them
  int count = 0;
  int exponent = 0;
};

// The shortest digits of a finite float's magnitude. Precondition: `x` is finite and non-zero
// (asserted by callers' own checks; zero, NaN and infinities have fixed texts).
[[nodiscard]] ShortestDigits shortest_digits(double x);

// JavaScript's String(x) for a number: "NaN", "Infinity", "-Infinity", "0" for both zeros,
// positional form for decimal exponents -7 < e < 21, otherwise the exponent form "1e+21".
[[nodiscard]] std::string number_to_string(double x);

// The nearest float (ties to even) to a decimal numeral already checked to have the form: an
// optional sign, digits with an optional point and at least one digit, an optional exponent.
// Beyond the float range: Infinity with the sign; below it: zero with the sign.
[[nodiscard]] double decimal_to_double(std::string_view numeral);

// Appends `number_to_string(x)` to `out` without a temporary text.
void append_number(std::string& out, double x);

}  // namespace base::js
