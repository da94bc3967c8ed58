// The strict check of API endpoints: an exact https origin with an optional path.
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/url.hpp"
#include "orrery_protocol/receipt/js.hpp"
#include "orrery_protocol/receipt/providers.hpp"

namespace orrery_protocol::receipt::providers {
namespace {

constexpr std::string_view kUnsafeTail =
    "; a catalog endpoint must be an exact https:// origin + path";

using base::ascii_lower;
using base::url::scheme_length;

Refusal unsafe(std::string_view redacted, std::string_view adapter, std::string_view reason) {
  return Refusal::make(kTransportEndpointUnsafe,
                       fmt::format("endpoint \"{}\" for adapter \"{}\" {}{}", redacted, adapter,
                                   reason, kUnsafeTail));
}

std::string_view raw_path_of(std::string_view remainder) {
  const auto start = remainder.find_first_of("/?#\\");
  if (start == std::string_view::npos) {
    return {};
  }
  const std::string_view rest = remainder.substr(start);
  return rest.substr(0, rest.find_first_of("?#"));
}

bool host_byte(char c) {
  return base::is_ascii_alnum(c) || c == '-' || c == '.';
}

// A host of non-empty labels (one trailing dot allowed), none an IDNA "xn--" label, the last not
// starting with a digit, so that no dotted address or international name slips through.
bool plain_domain(std::string_view host) {
  std::vector<std::string_view> labels;
  for (std::size_t s = 0;;) {
    const auto dot = host.find('.', s);
    labels.push_back(host.substr(s, dot == std::string_view::npos ? dot : dot - s));
    if (dot == std::string_view::npos) {
      break;
    }
    s = dot + 1;
  }
  if (labels.size() >= 2 && labels.back().empty()) {
    labels.pop_back();
  }
  for (auto label : labels) {
    if (label.empty() || ascii_lower(label).starts_with("xn--")) {
      return false;
    }
  }
  return !base::is_ascii_digit(labels.back().front());
}

// Reads `text` through base::url's cut, holding each part as written to the endpoint grammar
// instead of interpreting it: the host is checked, never decoded, mapped or read as an address,
// and the path is kept as written. Gives the first failing reason. The caller has refused
// backslashes and bytes outside 33..126 already, so the cut's backslash rules never apply.
std::expected<base::url::ParsedUrl, std::string_view> parse_url(std::string_view text) {
  const auto parts = base::url::split(text);
  if (!parts) {
    return std::unexpected(kReasonNotParseable);
  }
  if (!parts->special) {
    return std::unexpected(kReasonGrammar);
  }
  base::url::ParsedUrl url;
  url.scheme = ascii_lower(parts->scheme);
  url.special = true;
  url.username = std::string(parts->username);
  url.password = std::string(parts->password);
  const std::string_view host = parts->host;
  const std::string_view port = parts->port.value_or(std::string_view());
  if (host.find('[') != std::string_view::npos || port.find('[') != std::string_view::npos) {
    return std::unexpected(kReasonGrammar);
  }
  if (host.empty()) {
    return std::unexpected(kReasonNotParseable);
  }
  if (!std::all_of(host.begin(), host.end(), host_byte) || !plain_domain(host)) {
    return std::unexpected(kReasonGrammar);
  }
  url.host = ascii_lower(host);
  const auto port_number = base::url::parse_port(port, url.scheme);
  if (!port_number) {
    return std::unexpected(kReasonNotParseable);
  }
  url.port = *port_number;
  if (parts->path.find_first_of("\"<>^`{|}") != std::string_view::npos) {
    return std::unexpected(kReasonGrammar);
  }
  url.path = parts->path.empty() ? "/" : std::string(parts->path);
  url.query = parts->query;
  url.fragment = parts->fragment;
  return url;
}

}  // namespace

std::string redact_endpoint_userinfo(std::string_view text) {
  std::size_t start = scheme_length(text);
  if (start > 0 && start + 1 < text.size() && (text[start + 1] == '/' || text[start + 1] == '\\')) {
    ++start;  // through the ":"
  } else {
    start = 0;
  }
  while (start < text.size() && (text[start] == '/' || text[start] == '\\')) {
    ++start;
  }
  const auto end_rel = text.substr(start).find_first_of("/?#\\");
  const std::string_view authority = text.substr(start, end_rel);
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) {
    return std::string(text);
  }
  return fmt::format("{}{}{}", text.substr(0, start), kRedactedUserinfo,
                     text.substr(start + at + 1));
}

std::expected<std::optional<std::string>, Refusal> strict_transport_endpoint(
    const std::optional<std::string>& endpoint, std::string_view adapter_id) {
  const std::string_view text = endpoint ? js::js_trim(*endpoint) : std::string_view();
  if (text.empty()) {
    return std::optional<std::string>();
  }
  const std::string redacted = redact_endpoint_userinfo(text);
  const auto fail = [&](std::string_view reason) {
    return std::unexpected(unsafe(redacted, adapter_id, reason));
  };
  std::string_view remainder = text;
  if (const auto len = scheme_length(text); len > 0 && text.substr(len).starts_with("://")) {
    remainder = text.substr(len + 3);
  }
  const std::string_view raw_path = raw_path_of(remainder);
  if (remainder.find('\\') != std::string_view::npos) {
    return fail(kReasonBackslash);
  }
  if (ascii_lower(raw_path).find("%2e") != std::string::npos) {
    return fail(kReasonPercentDot);
  }
  for (std::size_t s = 0; s <= raw_path.size();) {
    const auto slash = raw_path.find('/', s);
    const auto segment = raw_path.substr(s, slash == std::string_view::npos ? slash : slash - s);
    if (segment == "." || segment == "..") {
      return fail(kReasonDotSegment);
    }
    if (slash == std::string_view::npos) {
      break;
    }
    s = slash + 1;
  }
  if (!std::all_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b >= 33 && b <= 126;
      })) {
    return fail(kReasonGrammar);
  }
  auto url = parse_url(text);
  if (!url) {
    return fail(url.error());
  }
  const std::string raw = raw_path.empty() ? std::string("/") : std::string(raw_path);
  if (raw != url->path) {
    return fail(fmt::format("path \"{}\" was rewritten by URL normalisation to \"{}\"",
                            redact_endpoint_userinfo(raw), redact_endpoint_userinfo(url->path)));
  }
  if (url->scheme != "https") {
    return fail(fmt::format("uses scheme \"{}\" instead of https", url->scheme));
  }
  if (url->has_credentials()) {
    return fail(kReasonCredentials);
  }
  if (url->query && !url->query->empty()) {
    return fail(kReasonQuery);
  }
  if (url->fragment && !url->fragment->empty()) {
    return fail(kReasonFragment);
  }
  std::string path = url->path;
  if (path.ends_with('/')) {
    path.pop_back();
  }
  std::string out = url->host;
  if (url->port) {
    out += ":" + std::to_string(*url->port);
  }
  return std::optional<std::string>(out + path);
}

}  // namespace orrery_protocol::receipt::providers
