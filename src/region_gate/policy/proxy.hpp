#pragma once
// The egress route and network situation of this machine: which proxy a URL's traffic takes
// under the proxy variables (as command-line HTTP tools read them), the interface addresses,
// the network fingerprint whose change makes the gate check again, and the hashed form of an
// egress address. Pure functions except `process_proxy_env` and `host_interfaces`, which read
// the process and the system; all are safe from any thread.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.hpp"

namespace region_gate::policy {

// The proxy variables, in the order of the fingerprint's lines.
inline constexpr std::array<std::string_view, 8> kProxyVariables = {
    "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy",
    "ALL_PROXY",   "all_proxy",   "NO_PROXY",   "no_proxy"};

// Prefix of the text hashed for an egress address, and of the hash's text.
inline constexpr std::string_view kEgressHashSalt = "orrery-brain-region:";
inline constexpr std::string_view kEgressHashPrefix = "sha256:";

inline constexpr std::string_view kFamilyIpv4 = "IPv4";
inline constexpr std::string_view kFamilyIpv6 = "IPv6";

// Variable name to value; an unset variable is absent, an empty one present and empty. Other
// variables may be present and are not read.
using ProxyEnv = std::map<std::string, std::string, std::less<>>;

// One address of one network interface.
struct InterfaceAddress {
  std::string name;       // ill-formed UTF-8 replaced
  std::string family;     // kFamilyIpv4 or kFamilyIpv6
  std::string address;    // dotted decimal, or compressed IPv6 text without a zone
  bool internal = false;  // a loopback interface
};

// The eight proxy variables of this process; unset ones and values that are not UTF-8 are left
// out, empty values kept.
[[nodiscard]] ProxyEnv process_proxy_env();

// The proxy (returned unchanged) that traffic to `url` takes under `env`: none when the URL
// does not parse or NO_PROXY (else no_proxy, whichever is non-empty) matches it; else the first
// non-empty of HTTPS_PROXY, https_proxy, ALL_PROXY, all_proxy, HTTP_PROXY, http_proxy for https
// (HTTP first and HTTPS last for any other scheme).
[[nodiscard]] std::optional<std::string> proxy_for_url(std::string_view url, const ProxyEnv& env);

// Whether an entry of the comma-separated NO_PROXY `list` matches the URL's host and port:
// "*", a host (also ".host" and "*.host", matching the host and its sub-domains), an optional
// ":port" compared as text, IPv6 hosts in brackets.
[[nodiscard]] bool no_proxy_matches(const base::url::ParsedUrl& url, std::string_view list);

// This machine's addresses of interfaces that are up and running, in the system's order;
// empty when the system cannot list them. Blocks briefly on the system call.
[[nodiscard]] std::vector<InterfaceAddress> host_interfaces();

// 24 lowercase hex characters of SHA-256 over the sorted "name|family|address" lines of the
// non-internal addresses followed by the eight "NAME=value" lines, joined with "\n".
[[nodiscard]] std::string network_fingerprint(const std::vector<InterfaceAddress>& interfaces,
                                              const ProxyEnv& env);

// The route a region check and provider traffic take out of this machine: a proxy URL, or none
// for direct egress. Compared by its text. Plain value.
struct EgressRoute {
  std::optional<std::string> proxy;

  // The route of the proxy chosen for a URL (`proxy_for_url`); an empty text is direct.
  [[nodiscard]] static EgressRoute from_proxy(std::optional<std::string> proxy);

  // True for direct egress and for a proxy URL that parses with the scheme http or https;
  // false for every other scheme (SOCKS included) and for a URL that does not parse.
  [[nodiscard]] bool is_observable() const;

  [[nodiscard]] bool operator==(const EgressRoute&) const = default;
  [[nodiscard]] auto operator<=>(const EgressRoute&) const = default;
};

// "sha256:" and the first 16 hex characters of SHA-256 over kEgressHashSalt + the address
// text unchanged; none for no address or an empty text.
[[nodiscard]] std::optional<std::string> hash_egress_ip(std::optional<std::string_view> ip);

}  // namespace region_gate::policy
