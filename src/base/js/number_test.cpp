#include "base/js/number.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace base::js {
namespace {

TEST(NumberToString, MatchesJavaScript) {
  struct Case {
    double x;
    std::string_view text;
  };
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
      {123.456, "123.456"},
      {100, "100"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e21, "1.5e+21"},
      {1e100, "1e+100"},
      {0.000001, "0.000001"},
      {0.0000001, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {9007199254740994.0, "9007199254740994"},
      {18446744073709551616.0, "18446744073709552000"},
      {123456789012345683968.0, "123456789012345680000"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {-2.5e-10, "-2.5e-10"},
      {4.35, "4.35"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(number_to_string(c.x), c.text);
  }
}

TEST(DecimalToDouble, RoundsAndSaturates) {
  struct Case {
    std::string_view text;
    double value;
    bool negative;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"1e400", inf, false},
      {"-1e400", -inf, true},
      {"1e-400", 0.0, false},
      {"-1e-400", -0.0, true},
      {"-0", -0.0, true},
      {"0e999999999999999999999", 0.0, false},
      {"0.0000000000000000000000000000001e-330", 0.0, false},
      {"100000000000000000000000000000000e290", inf, false},
      {"2.4703282292062328e-324", 5e-324, false},
      {"+.5", 0.5, false},
      {"5.", 5.0, false},
      {"9007199254740993", 9007199254740992.0, false},
  };
  for (const Case& c : cases) {
    double v = decimal_to_double(c.text);
    EXPECT_EQ(v, c.value) << c.text;
    EXPECT_EQ(std::signbit(v), c.negative) << c.text;
  }
}

}  // namespace
}  // namespace base::js
