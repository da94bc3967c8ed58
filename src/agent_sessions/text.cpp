#include "agent_sessions/text.hpp"

#include <ctime>

#include <fmt/format.h>

#include "base/js/utf8.hpp"
#include "diagnostic_redact/redact.hpp"

namespace agent_sessions {
namespace {

namespace js = base::js;

}  // namespace

std::string clean(std::string_view text, std::size_t limit) {
  const std::string redacted = diagnostic_redact::redact_plain_text(text);
  const std::string_view trimmed = js::trim_unicode(redacted);
  std::size_t chars = 0;
  for (std::size_t at = 0; at < trimmed.size();) {
    if (chars == limit) {
      return std::string(trimmed.substr(0, at)) + std::string(kCutEllipsis);
    }
    at += js::decode_utf8(trimmed, at).length;
    ++chars;
  }
  return std::string(trimmed);
}

std::string iso(std::chrono::system_clock::time_point time) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
  const std::time_t t = seconds < 0 ? 0 : static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&t, &parts);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", parts.tm_year + 1900, parts.tm_mon + 1,
                     parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
}

}  // namespace agent_sessions
