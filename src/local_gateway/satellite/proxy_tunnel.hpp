#pragma once
// One proxy URL checked and turned into the HTTP client's proxy setting: only a plain http://
// proxy with a plain host, an optional decimal port and optional plain credentials (sent as
// Basic proxy authorization) is accepted, and it then carries every scheme (https through a
// CONNECT tunnel). Pure functions: no network, no file.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace http_client {
struct Request;
}  // namespace http_client

namespace local_gateway::satellite::proxy_tunnel {

inline constexpr std::string_view kNotPlainHttp = "a proxy that is not plain http://";
inline constexpr std::string_view kHostOrPortNotPlain =
    "a proxy host or port outside the plain names";
inline constexpr std::string_view kCredentialsNotPlain =
    "proxy credentials outside the plain characters";
inline constexpr std::string_view kUrlDoesNotParse = "a proxy URL that does not parse";
inline constexpr std::string_view kCredentialsUriError =
    "proxy credentials decodeURIComponent throws for (URIError)";
inline constexpr std::string_view kBadHeaderValue = "failed to parse header value";

// The HTTP client's proxy setting: every request given it goes through `url`, with the
// authorization sent to the proxy when present.
struct ClientProxy {
  std::string url;
  std::optional<std::string> authorization;

  // Puts the setting on `request` (its proxy and proxy authorization).
  void apply(http_client::Request& request) const;
};

// A checked proxy.
struct ProxyTunnel {
  // "http://" + host [+ ":" + port as written]; never credentials or a path.
  std::string proxy_url;
  // "Basic " + base64(user ":" password), both percent-decoded; absent without credentials.
  std::optional<std::string> proxy_authorization;

  // The client setting, or the text of the refusal: the URL parser's fault text when the host
  // is no valid host by the URL rules, or kBadHeaderValue.
  [[nodiscard]] std::expected<ClientProxy, std::string> client_proxy() const;
};

// Checks `proxy_url`; the refusal is one of the five fixed sentences above.
[[nodiscard]] std::expected<ProxyTunnel, std::string> tunnel(std::string_view proxy_url);

}  // namespace local_gateway::satellite::proxy_tunnel
