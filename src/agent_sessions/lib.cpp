#include "agent_sessions/lib.hpp"

#include <ctime>

#include <fmt/format.h>

#include "diagnostic_redact/lib.hpp"
#include "local_gateway/mirror/js/utf8.hpp"

namespace agent_sessions {
namespace {

namespace js = local_gateway::mirror::js;

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string_view trim_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const js::Utf8Char c = js::decode_utf8(text, begin);
    if (!c.valid || !is_white_space(c.code_point)) {
      break;
    }
    begin += c.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t lead = end - 1;
    while (lead > begin && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) {
      --lead;
    }
    const js::Utf8Char c = js::decode_utf8(text, lead);
    if (!c.valid || lead + c.length != end || !is_white_space(c.code_point)) {
      break;
    }
    end = lead;
  }
  return text.substr(begin, end - begin);
}

std::string clean(std::string_view text, std::size_t limit) {
  const std::string redacted = diagnostic_redact::redact_plain_text(text);
  const std::string_view trimmed = trim_whitespace(redacted);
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
