#include "local_gateway/satellite/brain_hand/platform/system_proxy.hpp"

#include <cctype>

#include <fmt/format.h>

namespace local_gateway::satellite::brain_hand::platform {
namespace {

bool space(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// The value after the first occurrence of `key` followed by blanks, ":" and blanks whose run
// (digits, or non-blank characters) is not empty.
std::optional<std::string> value_of(std::string_view text, std::string_view key, bool digits) {
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find(key, from);
    if (at == std::string_view::npos) {
      return std::nullopt;
    }
    from = at + key.size();
    std::size_t i = from;
    while (i < text.size() && space(text[i])) {
      ++i;
    }
    if (i >= text.size() || text[i] != ':') {
      continue;
    }
    ++i;
    while (i < text.size() && space(text[i])) {
      ++i;
    }
    const std::size_t start = i;
    while (i < text.size() &&
           (digits ? std::isdigit(static_cast<unsigned char>(text[i])) != 0 : !space(text[i]))) {
      ++i;
    }
    if (i > start) {
      return std::string(text.substr(start, i - start));
    }
  }
}

std::optional<std::string> pair_of(std::string_view text, std::string_view scheme) {
  const auto enable = value_of(text, fmt::format("{}Enable", scheme), true);
  if (!enable || !enable->starts_with('1')) {
    return std::nullopt;
  }
  const auto host = value_of(text, fmt::format("{}Proxy", scheme), false);
  const auto port = value_of(text, fmt::format("{}Port", scheme), true);
  if (!host || !port) {
    return std::nullopt;
  }
  return fmt::format("http://{}:{}", *host, *port);
}

}  // namespace

std::optional<std::string> scutil_proxy(std::string_view text) {
  if (auto https = pair_of(text, "HTTPS")) {
    return https;
  }
  return pair_of(text, "HTTP");
}

std::optional<std::string> mac_system_proxy() {
  // This build targets systems without scutil; their proxy comes from the variables alone.
  return std::nullopt;
}

}  // namespace local_gateway::satellite::brain_hand::platform
