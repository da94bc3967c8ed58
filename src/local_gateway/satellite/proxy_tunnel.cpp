#include "local_gateway/satellite/proxy_tunnel.hpp"

#include <algorithm>

#include "base/base64.hpp"
#include "base/js/uri.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "http_client/client.hpp"

namespace local_gateway::satellite::proxy_tunnel {
namespace {

constexpr std::string_view kScheme = "http://";

bool plain_host(std::string_view host) {
  return !host.empty() && std::ranges::all_of(host, [](char c) {
    return base::is_ascii_alnum(c) || c == '-' || c == '.';
  });
}

bool plain_port(std::string_view port) {
  if (port.empty() || port.size() > 5 || !std::ranges::all_of(port, base::is_ascii_digit)) {
    return false;
  }
  unsigned value = 0;
  for (const char c : port) {
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

bool plain_credentials(std::string_view credentials) {
  return std::ranges::all_of(credentials, [](char c) {
    return c >= '!' && c <= '~' && c != '#' && c != '/' && c != '?' && c != '\\';
  });
}

}  // namespace

std::expected<ProxyTunnel, std::string> tunnel(std::string_view proxy_url) {
  if (!proxy_url.starts_with(kScheme)) {
    return std::unexpected(std::string(kNotPlainHttp));
  }
  const std::string_view rest = proxy_url.substr(kScheme.size());
  const auto at = rest.rfind('@');
  const bool has_credentials = at != std::string_view::npos;
  const std::string_view credentials = has_credentials ? rest.substr(0, at) : std::string_view();
  std::string_view host_part = at == std::string_view::npos ? rest : rest.substr(at + 1);
  if (!host_part.empty() && proxy_url.ends_with('/')) {
    host_part.remove_suffix(1);
  }
  const auto colon = host_part.rfind(':');
  const std::string_view host = host_part.substr(0, colon);
  if (!plain_host(host) ||
      (colon != std::string_view::npos && !plain_port(host_part.substr(colon + 1)))) {
    return std::unexpected(std::string(kHostOrPortNotPlain));
  }
  ProxyTunnel result{std::string(kScheme) + std::string(host_part), std::nullopt};
  if (!has_credentials) {
    return result;
  }
  if (!plain_credentials(credentials)) {
    return std::unexpected(std::string(kCredentialsNotPlain));
  }
  const auto parsed = base::url::parse(proxy_url);
  if (!parsed) {
    return std::unexpected(std::string(kUrlDoesNotParse));
  }
  if (parsed->username.empty() && parsed->password.empty()) {
    return result;
  }
  // Percent escapes survive the URL's serialisation unchanged and only characters other than
  // "%" are escaped by it, so decoding the user information as written gives the same text.
  const auto user = base::js::decode_uri_component(parsed->username);
  const auto password = base::js::decode_uri_component(parsed->password);
  if (!user || !password) {
    return std::unexpected(std::string(kCredentialsUriError));
  }
  result.proxy_authorization = "Basic " + base::base64::encode(*user + ":" + *password);
  return result;
}

std::expected<ClientProxy, std::string> ProxyTunnel::client_proxy() const {
  // The client accepts a proxy URL that the URL rules accept.
  if (auto parsed = base::url::parse(proxy_url); !parsed) {
    return std::unexpected(std::move(parsed.error()));
  }
  if (proxy_authorization &&
      std::ranges::any_of(*proxy_authorization, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 32 && byte != '\t') || byte == 127;
      })) {
    return std::unexpected(std::string(kBadHeaderValue));
  }
  return ClientProxy{proxy_url, proxy_authorization};
}

void ClientProxy::apply(http_client::Request& request) const {
  request.proxy = url;
  request.proxy_authorization = authorization;
}

}  // namespace local_gateway::satellite::proxy_tunnel
