#include "base/url.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include <unicode/uidna.h>

#include "base/js/uri.hpp"
#include "base/text.hpp"

namespace base::url {
namespace {

using base::js::hex_digit_value;

constexpr std::string_view kRelativeWithoutBase = "relative URL without a base";
constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kInvalidPort = "invalid port number";
constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
constexpr std::string_view kInvalidDomainCharacter = "invalid domain character";
constexpr std::string_view kInvalidIdna = "invalid international domain name";

using base::ascii_lower;

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
        hex_digit_value(text[i + 2]) >= 0) {
      out.push_back(
          static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Parses one IPv4 part: decimal, octal with a leading 0, hexadecimal with 0x.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) {
    return std::nullopt;
  }
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  if (part.empty()) {
    return 0;
  }
  std::uint64_t value = 0;
  for (char c : part) {
    const int d = hex_digit_value(c);
    if (d < 0 || d >= radix) {
      return std::nullopt;
    }
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    if (value > 0xFFFFFFFFFFull) {
      value = 0xFFFFFFFFFFull;  // saturate: already out of range
    }
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) {
      break;
    }
    start = dot + 1;
  }
  return parts;
}

bool ends_in_a_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) {
      return false;
    }
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
    return true;
  }
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         parse_ipv4_number(last).has_value();
}

std::expected<std::string, std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) {
    parts.pop_back();
  }
  if (parts.size() > 4) {
    return std::unexpected(std::string(kInvalidIpv4));
  }
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const auto n = parse_ipv4_number(part);
    if (!n) {
      return std::unexpected(std::string(kInvalidIpv4));
    }
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) {
      return std::unexpected(std::string(kInvalidIpv4));
    }
  }
  const std::size_t last_bits = 8 * (5 - numbers.size());
  if (numbers.back() >= (std::uint64_t{1} << last_bits)) {
    return std::unexpected(std::string(kInvalidIpv4));
  }
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    address += numbers[i] << (8 * (3 - i));
  }
  return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) +
         "." + std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::expected<std::string, std::string> parse_ipv6(std::string_view in) {
  const auto fail = [] { return std::unexpected(std::string(kInvalidIpv6)); };
  std::array<std::uint16_t, 8> pieces{};
  int piece_index = 0;
  int compress = -1;
  std::size_t p = 0;
  if (p < in.size() && in[p] == ':') {
    if (p + 1 >= in.size() || in[p + 1] != ':') {
      return fail();
    }
    p += 2;
    compress = ++piece_index;
  }
  while (p < in.size()) {
    if (piece_index == 8) {
      return fail();
    }
    if (in[p] == ':') {
      if (compress != -1) {
        return fail();
      }
      ++p;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && p < in.size() && hex_digit_value(in[p]) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_digit_value(in[p]));
      ++p;
      ++length;
    }
    if (p < in.size() && in[p] == '.') {
      if (length == 0) {
        return fail();
      }
      p -= static_cast<std::size_t>(length);
      if (piece_index > 6) {
        return fail();
      }
      int numbers_seen = 0;
      while (p < in.size()) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (in[p] == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return fail();
          }
        }
        if (p >= in.size() || !is_ascii_digit(in[p])) {
          return fail();
        }
        while (p < in.size() && is_ascii_digit(in[p])) {
          const int number = in[p] - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return fail();
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) {
            return fail();
          }
          ++p;
        }
        pieces[piece_index] = static_cast<std::uint16_t>(pieces[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) {
          ++piece_index;
        }
      }
      if (numbers_seen != 4) {
        return fail();
      }
      break;
    }
    if (p < in.size() && in[p] == ':') {
      ++p;
      if (p >= in.size()) {
        return fail();
      }
    } else if (p < in.size()) {
      return fail();
    }
    pieces[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(pieces[piece_index], pieces[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return fail();
  }
  // Serialise: lowercase hex, the first longest run of two or more zero pieces compressed.
  int best_start = -1;
  int best_len = 1;
  for (int i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && pieces[j] == 0) {
      ++j;
    }
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && pieces[i] == 0) {
      continue;
    }
    ignore0 = false;
    if (i == best_start) {
      out.append(i == 0 ? "::" : ":");
      ignore0 = true;
      continue;
    }
    constexpr char kHex[] = "0123456789abcdef";
    std::string piece;
    unsigned v = pieces[i];
    do {
      piece.insert(piece.begin(), kHex[v & 0xF]);
      v >>= 4;
    } while (v != 0);
    out.append(piece);
    if (i != 7) {
      out.push_back(':');
    }
  }
  out.push_back(']');
  return out;
}

bool is_forbidden_domain_byte(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) {
    return true;
  }
  constexpr std::string_view kForbidden = "#%/:<>?@[\\]^|";
  return kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

// Domain to ASCII by UTS #46 as the URL standard configures it (non-transitional, bidi and
// joiner checks, no hyphen or length checks, no STD3 rules).
std::expected<std::string, std::string> domain_to_ascii(const std::string& domain) {
  bool plain = true;
  for (char c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      plain = false;
    }
  }
  if (plain && domain.find("xn--") == std::string::npos &&
      domain.find("XN--") == std::string::npos && domain.find("xN--") == std::string::npos &&
      domain.find("Xn--") == std::string::npos) {
    std::string out = domain;
    for (char& c : out) {
      c = ascii_lower(c);
    }
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(
      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
  if (U_FAILURE(status)) {
    return std::unexpected(std::string(kInvalidIdna));
  }
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const int32_t length =
      uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                             static_cast<int32_t>(out.size()), &info, &status);
  uidna_close(idna);
  constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0 || length <= 0) {
    return std::unexpected(std::string(kInvalidIdna));
  }
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::expected<std::string, std::string> parse_host(std::string_view input) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']') || input.size() < 2) {
      return std::unexpected(std::string(kInvalidIpv6));
    }
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  const std::string decoded = percent_decode(input);
  auto ascii = domain_to_ascii(decoded);
  if (!ascii) {
    return ascii;
  }
  if (ascii->empty()) {
    return std::unexpected(std::string(kEmptyHost));
  }
  for (char c : *ascii) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) {
      return std::unexpected(std::string(kInvalidDomainCharacter));
    }
  }
  if (ends_in_a_number(*ascii)) {
    return parse_ipv4(*ascii);
  }
  return ascii;
}

bool is_single_dot(std::string_view s) {
  return s == "." || s == "%2e" || s == "%2E";
}
bool is_double_dot(std::string_view s) {
  if (s == "..") {
    return true;
  }
  if (s.size() == 4 || s.size() == 6) {
    std::string l(s);
    for (char& c : l) {
      c = ascii_lower(c);
    }
    return l == ".%2e" || l == "%2e." || l == "%2e%2e";
  }
  return false;
}

std::string normalise_path(std::string_view raw) {
  if (raw.empty()) {
    return "/";
  }
  // A special URL's path starts after its first separator.
  raw.remove_prefix(1);
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (true) {
    const std::size_t sep = raw.find_first_of("/\\", start);
    const bool last = sep == std::string_view::npos;
    const std::string_view seg = raw.substr(start, last ? sep : sep - start);
    if (is_double_dot(seg)) {
      if (!segments.empty()) {
        segments.pop_back();
      }
      if (last) {
        segments.emplace_back();
      }
    } else if (is_single_dot(seg)) {
      if (last) {
        segments.emplace_back();
      }
    } else {
      segments.emplace_back(seg);
    }
    if (last) {
      break;
    }
    start = sep + 1;
  }
  std::string path;
  for (const std::string& s : segments) {
    path.push_back('/');
    path.append(s);
  }
  return path.empty() ? "/" : path;
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") {
    return 80;
  }
  if (scheme == "https" || scheme == "wss") {
    return 443;
  }
  if (scheme == "ftp") {
    return 21;
  }
  return std::nullopt;
}

std::size_t scheme_length(std::string_view text) {
  if (text.empty() || !is_ascii_alpha(text[0])) {
    return 0;
  }
  std::size_t i = 1;
  while (i < text.size() &&
         (is_ascii_alnum(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.')) {
    ++i;
  }
  return i < text.size() && text[i] == ':' ? i : 0;
}

std::expected<UrlParts, std::string> split(std::string_view input) {
  const std::size_t scheme_len = scheme_length(input);
  if (scheme_len == 0) {
    return std::unexpected(std::string(kRelativeWithoutBase));
  }
  UrlParts parts;
  parts.scheme = input.substr(0, scheme_len);
  parts.special = default_port(ascii_lower(parts.scheme)).has_value();
  if (!parts.special) {
    return parts;
  }
  std::size_t p = scheme_len + 1;
  while (p < input.size() && (input[p] == '/' || input[p] == '\\')) {
    ++p;
  }
  const std::size_t authority_end = std::min(input.find_first_of("/\\?#", p), input.size());
  std::string_view authority = input.substr(p, authority_end - p);
  p = authority_end;

  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const std::size_t colon = userinfo.find(':');
    parts.username = userinfo.substr(0, colon);
    if (colon != std::string_view::npos) {
      parts.password = userinfo.substr(colon + 1);
    }
    authority.remove_prefix(at + 1);
  }
  // The port separator is the first ':' outside brackets.
  std::size_t port_colon = std::string_view::npos;
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') {
      in_brackets = true;
    } else if (authority[i] == ']') {
      in_brackets = false;
    } else if (authority[i] == ':' && !in_brackets) {
      port_colon = i;
      break;
    }
  }
  parts.host = authority.substr(0, port_colon);
  if (port_colon != std::string_view::npos) {
    parts.port = authority.substr(port_colon + 1);
  }

  const std::size_t query_at = input.find('?', p);
  const std::size_t fragment_at = input.find('#', p);
  const std::size_t path_end = std::min({query_at, fragment_at, input.size()});
  parts.path = input.substr(p, path_end - p);
  if (query_at != std::string_view::npos && query_at < fragment_at) {
    parts.query = input.substr(query_at + 1, std::min(fragment_at, input.size()) - query_at - 1);
  }
  if (fragment_at != std::string_view::npos) {
    parts.fragment = input.substr(fragment_at + 1);
  }
  return parts;
}

std::expected<std::optional<std::uint16_t>, std::string> parse_port(std::string_view text,
                                                                    std::string_view scheme) {
  if (text.empty()) {
    return std::nullopt;
  }
  std::uint32_t port = 0;
  for (char c : text) {
    if (!is_ascii_digit(c)) {
      return std::unexpected(std::string(kInvalidPort));
    }
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
    if (port > 65535) {
      return std::unexpected(std::string(kInvalidPort));
    }
  }
  if (port == default_port(scheme)) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(port);
}

std::expected<ParsedUrl, std::string> parse(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines anywhere are removed.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) {
    raw.remove_prefix(1);
  }
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) {
    raw.remove_suffix(1);
  }
  std::string input;
  input.reserve(raw.size());
  for (char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') {
      input.push_back(c);
    }
  }
  auto parts = split(input);
  if (!parts) {
    return std::unexpected(std::move(parts.error()));
  }
  ParsedUrl url;
  url.scheme = ascii_lower(parts->scheme);
  url.special = parts->special;
  if (!url.special) {
    return url;
  }
  url.username = std::string(parts->username);
  url.password = std::string(parts->password);
  if (parts->host.empty()) {
    return std::unexpected(std::string(kEmptyHost));
  }
  if (parts->port) {
    auto port = parse_port(*parts->port, url.scheme);
    if (!port) {
      return std::unexpected(std::move(port.error()));
    }
    url.port = *port;
  }
  auto host = parse_host(parts->host);
  if (!host) {
    return std::unexpected(std::move(host.error()));
  }
  url.host = std::move(*host);
  url.path = normalise_path(parts->path);
  if (parts->query) {
    url.query = std::string(*parts->query);
  }
  if (parts->fragment) {
    url.fragment = std::string(*parts->fragment);
  }
  return url;
}

std::string href(const ParsedUrl& url) {
  std::string out = url.scheme + "://";
  if (url.has_credentials()) {
    out += url.username;
    if (!url.password.empty()) {
      out += ':';
      out += url.password;
    }
    out += '@';
  }
  out += url.host;
  if (url.port) {
    out += ':';
    out += std::to_string(*url.port);
  }
  out += url.path;
  if (url.query) {
    out += '?';
    out += *url.query;
  }
  if (url.fragment) {
    out += '#';
    out += *url.fragment;
  }
  return out;
}

}  // namespace base::url
