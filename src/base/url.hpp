#pragma once
// The one parser of absolute URLs, by the WHATWG URL rules as far as network origins need it:
// scheme, user information, host (domain, IPv4, IPv6) and port of special schemes, with path,
// query and fragment presence. Other schemes are recognised but their remainder is not interpreted.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace base::url {

// One parsed URL. For a scheme other than http, https, ws, wss and ftp only `scheme` is set.
struct ParsedUrl {
  std::string scheme;                   // lower case
  bool special = false;                 // http, https, ws, wss or ftp
  std::string username;                 // as written (not decoded)
  std::string password;                 // empty when none
  std::string host;                     // serialised: lower-case domain, dotted IPv4, [IPv6]
  std::optional<std::uint16_t> port;    // absent when omitted or equal to the scheme's default
  std::string path;                     // serialised path after dot-segment removal ("/" at least)
  std::optional<std::string> query;     // present when the URL has "?"
  std::optional<std::string> fragment;  // present when the URL has "#"
};

// Parses `input` as an absolute URL without base. Errors are the parser's own fault texts:
// "relative URL without a base", "empty host", "invalid port number", "invalid IPv6 address",
// "invalid IPv4 address", "invalid domain character", "invalid international domain name".
[[nodiscard]] std::expected<ParsedUrl, std::string> parse(std::string_view input);

// The default port of a special scheme, if it has one.
[[nodiscard]] std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace base::url
