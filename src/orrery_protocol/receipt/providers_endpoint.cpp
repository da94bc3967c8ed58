// The strict check of API endpoints: an exact https origin with an optional path.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/text.hpp"
#include "orrery_protocol/receipt/js.hpp"
#include "orrery_protocol/receipt/providers.hpp"

namespace orrery_protocol::receipt::providers {
namespace {

constexpr std::string_view kUnsafeTail =
    "; a catalog endpoint must be an exact https:// origin + path";

using base::ascii_lower;
constexpr auto ascii_alpha = base::is_ascii_alpha;
constexpr auto ascii_digit = base::is_ascii_digit;
constexpr auto ascii_alnum = base::is_ascii_alnum;

bool scheme_char(char c) {
  return ascii_alnum(c) || c == '+' || c == '-' || c == '.';
}

std::size_t scheme_length(std::string_view text) {
  if (text.empty() || !ascii_alpha(text[0])) {
    return 0;
  }
  std::size_t i = 1;
  while (i < text.size() && scheme_char(text[i])) {
    ++i;
  }
  return i < text.size() && text[i] == ':' ? i : 0;
}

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

std::expected<ParsedUrl, std::string_view> parse_url(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kSchemes = {
      {{"ws", "80"}, {"wss", "443"}, {"http", "80"}, {"https", "443"}, {"ftp", "21"}}};
  const std::size_t scheme_len = scheme_length(text);
  if (scheme_len == 0) {
    return std::unexpected(kReasonNotParseable);
  }
  ParsedUrl url;
  url.scheme = ascii_lower(text.substr(0, scheme_len));
  std::string_view default_port;
  for (const auto& [name, port] : kSchemes) {
    if (url.scheme == name) {
      default_port = port;
    }
  }
  if (default_port.empty()) {
    return std::unexpected(kReasonGrammar);
  }
  std::string_view rest = text.substr(scheme_len + 1);
  while (!rest.empty() && rest.front() == '/') {
    rest.remove_prefix(1);
  }
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  rest.remove_prefix(authority.size());
  std::string_view host_port = authority;
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    url.credentials = !(userinfo.empty() || userinfo == ":");
    host_port = authority.substr(at + 1);
  }
  if (host_port.find('[') != std::string_view::npos) {
    return std::unexpected(kReasonGrammar);
  }
  const auto colon = host_port.find(':');
  const std::string_view host = host_port.substr(0, colon);
  const std::string_view port =
      colon == std::string_view::npos ? std::string_view() : host_port.substr(colon + 1);
  if (host.empty()) {
    return std::unexpected(kReasonNotParseable);
  }
  if (!std::all_of(host.begin(), host.end(),
                   [](char c) { return ascii_alnum(c) || c == '-' || c == '.'; })) {
    return std::unexpected(kReasonGrammar);
  }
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
      return std::unexpected(kReasonGrammar);
    }
  }
  if (ascii_digit(labels.back().front())) {
    return std::unexpected(kReasonGrammar);
  }
  url.host = ascii_lower(host);
  if (!port.empty()) {
    if (!std::all_of(port.begin(), port.end(), ascii_digit)) {
      return std::unexpected(kReasonNotParseable);
    }
    std::string_view digits = port.substr(std::min(port.find_first_not_of('0'), port.size()));
    if (digits.size() > 5 || (!digits.empty() && std::stoul(std::string(digits)) > 65535)) {
      return std::unexpected(kReasonNotParseable);
    }
    const std::string normal = digits.empty() ? "0" : std::string(digits);
    if (normal != default_port) {
      url.port = normal;
    }
  }
  const std::string_view path = rest.substr(0, rest.find_first_of("?#"));
  rest.remove_prefix(path.size());
  if (path.find_first_of("\"<>^`{|}") != std::string_view::npos) {
    return std::unexpected(kReasonGrammar);
  }
  url.path = path.empty() ? "/" : std::string(path);
  if (!rest.empty() && rest.front() == '?') {
    const auto hash = rest.find('#');
    url.query = rest.substr(1, hash == std::string_view::npos ? hash : hash - 1).size() > 0;
    rest.remove_prefix(hash == std::string_view::npos ? rest.size() : hash);
  }
  if (!rest.empty() && rest.front() == '#') {
    url.fragment = rest.size() > 1;
  }
  return url;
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
  if (url->credentials) {
    return fail(kReasonCredentials);
  }
  if (url->query) {
    return fail(kReasonQuery);
  }
  if (url->fragment) {
    return fail(kReasonFragment);
  }
  std::string path = url->path;
  if (path.ends_with('/')) {
    path.pop_back();
  }
  std::string out = url->host;
  if (url->port) {
    out += ":" + *url->port;
  }
  return std::optional<std::string>(out + path);
}

}  // namespace orrery_protocol::receipt::providers
