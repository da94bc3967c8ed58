#include "base/js/date.hpp"

#include <cstdint>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "base/js/utf8.hpp"

namespace base::js {

namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;

bool is_leap(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(std::int64_t year, int month) {
  switch (month) {
    case 2:
      return is_leap(year) ? 29 : 28;
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    default:
      return 31;
  }
}

// Reads fixed-width decimal fields from the text.
struct Cursor {
  std::string_view text;
  std::size_t pos = 0;

  bool at_end() const { return pos == text.size(); }
  bool take(char c) {
    if (pos < text.size() && text[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  bool digits(int count, int& out) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
      if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') {
        return false;
      }
      value = value * 10 + (text[pos++] - '0');
    }
    out = value;
    return true;
  }
};

// Characters written in the \u{...} form: control, format, unassigned, private-use and
// surrogate code points, line and paragraph separators, combining marks and white space other
// than the space.
bool needs_code_escape(char32_t cp) {
  if (cp == ' ') {
    return false;
  }
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_UNASSIGNED:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string quote_timestamp_text(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    Utf8Char c = decode_utf8(text, i);
    switch (c.code_point) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (!c.valid || needs_code_escape(c.code_point)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c.code_point));
        } else {
          out.append(text.substr(i, c.length));
        }
        break;
    }
    i += c.length;
  }
  out += '"';
  return out;
}

namespace {

// The instant of the text in milliseconds (unbounded), or empty when the text is not one.
std::optional<std::int64_t> read_instant(std::string_view text) {
  Cursor in{text};
  std::int64_t year = 0;
  if (text.starts_with('+') || text.starts_with('-')) {
    bool negative = text[0] == '-';
    in.pos = 1;
    int high = 0;
    int low = 0;
    if (!in.digits(3, high) || !in.digits(3, low)) {
      return std::nullopt;
    }
    year = static_cast<std::int64_t>(high) * 1000 + low;
    if (negative && year == 0) {
      return std::nullopt;  // -000000 is not a year
    }
    year = negative ? -year : year;
  } else {
    int four = 0;
    if (!in.digits(4, four)) {
      return std::nullopt;
    }
    year = four;
  }
  int month = 1;
  int day = 1;
  if (in.take('-')) {
    if (!in.digits(2, month) || month < 1 || month > 12) {
      return std::nullopt;
    }
    if (in.take('-')) {
      if (!in.digits(2, day) || day < 1 || day > days_in_month(year, month)) {
        return std::nullopt;
      }
    }
  }
  std::int64_t ms = days_from_civil(year, month, day) * kMsPerDay;
  if (in.at_end()) {
    return ms;  // a date-only form is UTC
  }
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millis = 0;
  bool fraction_zero = true;
  if (!in.take('T') || !in.digits(2, hour) || !in.take(':') || !in.digits(2, minute)) {
    return std::nullopt;
  }
  if (in.take(':')) {
    if (!in.digits(2, second)) {
      return std::nullopt;
    }
    if (in.take('.')) {
      std::size_t start = in.pos;
      while (in.pos < text.size() && text[in.pos] >= '0' && text[in.pos] <= '9') {
        std::size_t place = in.pos - start;
        int digit = text[in.pos] - '0';
        if (place < 3) {
          millis += digit * (place == 0 ? 100 : place == 1 ? 10 : 1);
        }
        fraction_zero = fraction_zero && digit == 0;
        ++in.pos;
      }
      if (in.pos == start) {
        return std::nullopt;
      }
    }
  }
  const bool end_of_day = hour == 24 && minute == 0 && second == 0 && fraction_zero;
  if ((hour > 23 && !end_of_day) || minute > 59 || second > 59) {
    return std::nullopt;
  }
  int offset_minutes = 0;
  if (in.take('Z')) {
    // nothing more may follow
  } else if (in.pos < text.size() && (text[in.pos] == '+' || text[in.pos] == '-')) {
    bool negative = text[in.pos] == '-';
    ++in.pos;
    int offset_hour = 0;
    int offset_minute = 0;
    if (!in.digits(2, offset_hour) || !in.take(':') || !in.digits(2, offset_minute) ||
        offset_hour > 23 || offset_minute > 59) {
      return std::nullopt;
    }
    offset_minutes = (offset_hour * 60 + offset_minute) * (negative ? -1 : 1);
  } else {
    return std::nullopt;  // a date-time without a zone would be local time
  }
  if (!in.at_end()) {
    return std::nullopt;
  }
  ms += ((static_cast<std::int64_t>(hour) * 60 + minute) * 60 + second) * 1000 + millis;
  ms -= static_cast<std::int64_t>(offset_minutes) * 60'000;
  return ms;
}

}  // namespace

bool iso_z_shaped(std::string_view text) {
  // Positions of the separators in "YYYY-MM-DDThh:mm:ss"; every other position is a digit.
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd";
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (text.size() < kShape.size() + 1 || text.back() != 'Z') {
    return false;
  }
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] == 'd' ? !digit(text[i]) : text[i] != kShape[i]) {
      return false;
    }
  }
  const std::string_view fraction = text.substr(kShape.size(), text.size() - kShape.size() - 1);
  if (fraction.empty()) {
    return true;
  }
  if (fraction.size() < 2 || fraction.size() > 4 || fraction.front() != '.') {
    return false;
  }
  for (char c : fraction.substr(1)) {
    if (!digit(c)) {
      return false;
    }
  }
  return true;
}

std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

std::expected<std::optional<double>, std::string> date_parse(std::string_view text) {
  bool has_digit = false;
  for (char c : text) {
    has_digit = has_digit || (c >= '0' && c <= '9');
  }
  if (!has_digit) {
    return std::optional<double>();
  }
  auto ms = read_instant(text);
  if (!ms) {
    return std::unexpected(
        fmt::format("{}{}{}", kTimestampPrefix, quote_timestamp_text(text), kNotIsoInstant));
  }
  auto value = static_cast<double>(*ms);
  if (value > kMaxTimeValue || value < -kMaxTimeValue) {
    return std::optional<double>();
  }
  return std::optional<double>(value);
}

}  // namespace base::js
