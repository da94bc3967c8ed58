#pragma once
// The one parser of absolute URLs, by the WHATWG URL rules as far as network origins need it:
// scheme, user information, host (domain, IPv4, IPv6) and port of special schemes, with path,
// query and fragment presence. Other schemes are recognised but their remainder is not interpreted.
// Its first stage, the cut into parts as written, serves checks that hold the raw text to a
// stricter grammar of their own.

#include <cstddef>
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

  // True when the URL carries a user name or a password.
  [[nodiscard]] bool has_credentials() const { return !username.empty() || !password.empty(); }
};

// An absolute URL cut into its parts as written, before hosts, ports and paths are interpreted.
// The views point into the text given to `split`.
struct UrlParts {
  std::string_view scheme;                   // as written, without its ":"
  bool special = false;                      // http, https, ws, wss or ftp in any case
  std::string_view username;                 // before the authority's last "@" and its first ":"
  std::string_view password;                 // between that ":" and "@"; empty when none
  std::string_view host;                     // up to the first ":" outside brackets
  std::optional<std::string_view> port;      // after that ":", possibly empty
  std::string_view path;                     // from the authority's end to "?" or "#"
  std::optional<std::string_view> query;     // after the "?" that ends the path, up to "#"
  std::optional<std::string_view> fragment;  // after the first "#" past the authority
};

// Parses `input` as an absolute URL without base. Errors are the parser's own fault texts:
// "relative URL without a base", "empty host", "invalid port number", "invalid IPv6 address",
// "invalid IPv4 address", "invalid domain character", "invalid international domain name".
[[nodiscard]] std::expected<ParsedUrl, std::string> parse(std::string_view input);

// The URL's serialisation (its href) for a special scheme: scheme, "://", user information and
// "@" when present, host, ":" and the port when present, path, then "?" and the query and "#"
// and the fragment when present (an empty query or fragment keeps its mark).
[[nodiscard]] std::string href(const ParsedUrl& url);

// Cuts `input` into its parts by the same rules as `parse`, without interpreting any of them and
// without first removing blanks (`parse` trims C0 controls and spaces and drops tabs and
// newlines before it cuts). For a special scheme the leading slashes and backslashes go, the
// authority ends at "/", a backslash, "?" or "#", and its user information, host and port are
// separated; for any other scheme only `scheme` is set. Fails only without a scheme: "relative URL
// without a base".
[[nodiscard]] std::expected<UrlParts, std::string> split(std::string_view input);

// The length of the scheme `text` begins with (an ASCII letter, then letters, digits, "+", "-"
// or ".", ended by ":"), not counting the ":"; 0 when it begins with none.
[[nodiscard]] std::size_t scheme_length(std::string_view text);

// The port that `text` (the part after the port ":") names for the lower-case `scheme`: none
// when the text is empty or names the scheme's default port. Leading zeros are allowed. Fails
// with "invalid port number" on anything but ASCII digits or a value above 65535.
[[nodiscard]] std::expected<std::optional<std::uint16_t>, std::string> parse_port(
    std::string_view text, std::string_view scheme);

// The default port of a special scheme, if it has one.
[[nodiscard]] std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace base::url
