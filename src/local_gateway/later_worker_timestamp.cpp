#include "local_gateway/later_worker_timestamp.hpp"

#include <limits>

#include <fmt/format.h>

#include "base/js/date.hpp"
#include "base/text.hpp"

namespace local_gateway::later_worker_timestamp {

std::expected<double, std::string> worker_timestamp_ms(
    const std::optional<std::string_view>& text) {
  const std::string_view value = text.value_or(std::string_view());
  auto parsed = base::js::date_parse(value);
  if (!parsed) {
    return std::unexpected(std::move(parsed.error()));
  }
  const std::size_t t = value.find('T');
  const std::size_t dot = t == std::string_view::npos ? t : value.find('.', t + 1);
  std::size_t digits = 0;
  if (dot != std::string_view::npos) {
    while (dot + 1 + digits < value.size() && base::is_ascii_digit(value[dot + 1 + digits])) {
      ++digits;
    }
  }
  const auto refuse = [&value](std::string_view reason) {
    return std::unexpected(fmt::format("{}{}{}{}", base::js::kTimestampPrefix,
                                       base::js::quote_timestamp_text(value), kHas, reason));
  };
  if (digits >= 10) {
    return refuse(kTooManyFractionDigits);
  }
  if (digits >= 4 && value.substr(t + 1, 2) == "24") {
    return refuse(kHour24Fraction);
  }
  return parsed->value_or(std::numeric_limits<double>::quiet_NaN());
}

}  // namespace local_gateway::later_worker_timestamp
