#include "local_gateway/loopback.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "base/url.hpp"
#include "region_gate/policy/js_reading.hpp"

namespace local_gateway::loopback {

bool is_loopback_hostname(std::string_view host) {
  const std::string lower = region_gate::policy::js_lower(host);
  std::string_view name = lower;
  if (name.starts_with('[')) {
    name.remove_prefix(1);
  }
  if (name.ends_with(']')) {
    name.remove_suffix(1);
  }
  if (name == "::1" || name == "localhost") {
    return true;
  }
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const auto dot = name.find('.', start);
    pieces.push_back(name.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) {
      break;
    }
    start = dot + 1;
  }
  if (pieces.size() != 4 || pieces[0] != "127") {
    return false;
  }
  return std::all_of(pieces.begin() + 1, pieces.end(), [](std::string_view piece) {
    return !piece.empty() && piece.size() <= 3 &&
           std::all_of(piece.begin(), piece.end(), base::is_ascii_digit);
  });
}

bool is_allowed_cloud_transport(const base::url::ParsedUrl& url) {
  if (url.scheme == "https") {
    return true;
  }
  return url.scheme == "http" && !url.host.empty() && is_loopback_hostname(url.host);
}

}  // namespace local_gateway::loopback
