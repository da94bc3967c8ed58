#include "region_gate/time.hpp"

#include <array>
#include <cstddef>
#include <limits>

namespace region_gate::time {

namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;
constexpr std::int64_t kMsPerHour = 3'600'000;
constexpr std::int64_t kMsPerMinute = 60'000;

// Writes `value` (>= 0) right-aligned into `out[0, width)`, zero-padded.
void put_padded(char* out, int width, std::int64_t value) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// Appends the year as toISOString writes it: four digits for 0-9999, else a sign and at least
// six digits.
void append_year(std::string& out, std::int64_t year) {
  if (year >= 0 && year <= 9999) {
    char buf[4];
    put_padded(buf, 4, year);
    out.append(buf, 4);
    return;
  }
  out += year < 0 ? '-' : '+';
  // The magnitude of a year is far below 2^63 for every 64-bit time, so negation is safe.
  std::int64_t magnitude = year < 0 ? -year : year;
  int width = 6;
  for (std::int64_t rest = magnitude / 1'000'000; rest > 0; rest /= 10) {
    ++width;
  }
  char buf[20];
  put_padded(buf, width, magnitude);
  out.append(buf, static_cast<std::size_t>(width));
}

// The part of `text` before the first `sep` and the part after it; `found` tells whether `sep`
// occurs at all.
struct Split {
  std::string_view head;
  std::string_view tail;
  bool found = false;
};

Split split_first(std::string_view text, char sep) {
  std::size_t at = text.find(sep);
  if (at == std::string_view::npos) {
    return {text, {}, false};
  }
  return {text.substr(0, at), text.substr(at + 1), true};
}

// The date "Y-M-D" of the first ten bytes as a day number; fields beyond the third "-" stay in
// the day field and fail its digit test.
std::optional<std::int64_t> read_date(std::string_view date) {
  Split first = split_first(date, '-');
  if (!first.found) {
    return std::nullopt;
  }
  Split second = split_first(first.tail, '-');
  if (!second.found) {
    return std::nullopt;
  }
  auto year = digits(first.head);
  auto month = digits(second.head);
  auto day = digits(second.tail);
  if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) {
    return std::nullopt;
  }
  return base::js::days_from_civil(*year, *month, *day);
}

// The zone offset "hh:mm" after its sign, in milliseconds (unsigned).
std::optional<std::int64_t> read_offset(std::string_view text) {
  Split parts = split_first(text, ':');
  if (!parts.found) {
    return std::nullopt;
  }
  auto hours = digits(parts.head);
  auto minutes = digits(parts.tail);
  if (!hours || !minutes || *hours > 23 || *minutes > 59) {
    return std::nullopt;
  }
  return *hours * kMsPerHour + *minutes * kMsPerMinute;
}

// The clock "hh:mm[:ss][.fraction]" as milliseconds since the day's start (24:00 allowed).
std::optional<std::int64_t> read_clock(std::string_view text) {
  Split dot = split_first(text, '.');
  std::array<std::int64_t, 3> fields{0, 0, 0};
  std::size_t count = 0;
  std::string_view rest = dot.head;
  while (true) {
    Split part = split_first(rest, ':');
    if (count == fields.size()) {
      return std::nullopt;  // a fourth field
    }
    auto value = digits(part.head);
    if (!value) {
      return std::nullopt;
    }
    fields[count++] = *value;
    if (!part.found) {
      break;
    }
    rest = part.tail;
  }
  const auto [hour, minute, second] = fields;
  if (count < 2 || minute > 59 || hour > 24 || second > 59 ||
      (hour == 24 && (minute != 0 || second != 0))) {
    return std::nullopt;
  }
  std::int64_t millis = 0;
  if (dot.found) {
    if (!digits(dot.tail)) {
      return std::nullopt;
    }
    // The first three digits, right-padded with zeros: cut, never rounded.
    for (std::size_t i = 0; i < 3; ++i) {
      millis = millis * 10 + (i < dot.tail.size() ? dot.tail[i] - '0' : 0);
    }
  }
  return hour * kMsPerHour + minute * kMsPerMinute + second * 1000 + millis;
}

}  // namespace

std::string iso_from_ms(std::int64_t ms) {
  std::int64_t days = ms / kMsPerDay;
  std::int64_t ms_of_day = ms % kMsPerDay;
  if (ms_of_day < 0) {
    days -= 1;
    ms_of_day += kMsPerDay;
  }
  // Civil date from the day number, eras of 400 years starting on 0000-03-01.
  const std::int64_t z = days + 719'468;
  const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  const std::int64_t doe = z - era * 146'097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + 400 * era + (month <= 2 ? 1 : 0);

  std::string out;
  out.reserve(32);
  append_year(out, year);
  char tail[20] = {'-', 0, 0, '-', 0, 0, 'T', 0, 0, ':', 0, 0, ':', 0, 0, '.', 0, 0, 0, 'Z'};
  put_padded(tail + 1, 2, month);
  put_padded(tail + 4, 2, day);
  put_padded(tail + 7, 2, ms_of_day / kMsPerHour);
  put_padded(tail + 10, 2, ms_of_day / kMsPerMinute % 60);
  put_padded(tail + 13, 2, ms_of_day / 1000 % 60);
  put_padded(tail + 16, 3, ms_of_day % 1000);
  out.append(tail, sizeof tail);
  return out;
}

std::optional<std::int64_t> parse_iso_ms(std::string_view text) {
  constexpr std::size_t kDateLength = 10;
  if (text.find('T') != kDateLength) {
    return std::nullopt;
  }
  auto days = read_date(text.substr(0, kDateLength));
  if (!days) {
    return std::nullopt;
  }
  std::string_view rest = text.substr(kDateLength + 1);
  std::int64_t offset = 0;
  std::string_view clock;
  if (!rest.empty() && text.back() == 'Z') {
    clock = rest.substr(0, rest.size() - 1);
  } else {
    std::size_t sign = rest.find_last_of("+-");
    if (sign == std::string_view::npos) {
      return std::nullopt;
    }
    auto magnitude = read_offset(rest.substr(sign + 1));
    if (!magnitude) {
      return std::nullopt;
    }
    // A reading at +hh:mm is that much earlier than the same reading in UTC.
    offset = rest[sign] == '+' ? -*magnitude : *magnitude;
    clock = rest.substr(0, sign);
  }
  auto time_of_day = read_clock(clock);
  if (!time_of_day) {
    return std::nullopt;
  }
  return *days * kMsPerDay + *time_of_day + offset;
}

std::optional<std::int64_t> digits(std::string_view text) {
  if (text.empty()) {
    return std::nullopt;
  }
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    const int d = c - '0';
    if (value > (kMax - d) / 10) {
      return std::nullopt;
    }
    value = value * 10 + d;
  }
  return value;
}

}  // namespace region_gate::time
