#include "region_gate/policy/proxy.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

#include <openssl/evp.h>

#include "base/js/utf8.hpp"
#include "base/sha256.hpp"
#include "base/utf8_lossy.hpp"
#include "region_gate/policy/js_reading.hpp"

#include <net/if.h>

namespace region_gate::policy {

namespace {

namespace url = base::url;

// Hex digits of a fingerprint and of an egress address hash.
constexpr std::size_t kFingerprintLength = 24;
constexpr std::size_t kEgressHashLength = 16;

constexpr std::array<std::string_view, 6> kHttpsOrder = {
    "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy"};
constexpr std::array<std::string_view, 6> kOtherOrder = {
    "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy"};

// The value of a present, non-empty variable.
std::optional<std::string_view> non_empty_var(const ProxyEnv& env, std::string_view name) {
  auto it = env.find(name);
  if (it == env.end() || it->second.empty()) {
    return std::nullopt;
  }
  return std::string_view(it->second);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// One NO_PROXY entry (trimmed, lower-cased, non-empty) against the URL's host and port text.
bool entry_matches(std::string_view entry, std::string_view host, std::string_view port) {
  if (entry == "*") {
    return true;
  }
  std::string_view entry_host = entry;
  std::optional<std::string_view> entry_port;
  const std::size_t close = entry.find(']');
  if (entry.starts_with('[') && close != std::string_view::npos) {
    entry_host = entry.substr(1, close - 1);
    if (close + 1 < entry.size() && entry[close + 1] == ':') {
      std::string_view rest = entry.substr(close + 2);
      if (!rest.empty()) {
        entry_port = rest;
      }
    }
  } else if (!entry.starts_with('[')) {
    const std::size_t colon = entry.rfind(':');
    if (colon != std::string_view::npos && colon != 0 && all_digits(entry.substr(colon + 1))) {
      entry_port = entry.substr(colon + 1);
      entry_host = entry.substr(0, colon);
    }
  }
  if (entry_port && *entry_port != port) {
    return false;
  }
  std::string bare;
  std::string suffix;
  if (entry_host.starts_with("*.")) {
    bare = entry_host.substr(2);
    suffix = "." + bare;
  } else if (entry_host.starts_with('.')) {
    bare = entry_host.substr(1);
    suffix = entry_host;
  } else {
    bare = entry_host;
    suffix = "." + bare;
  }
  return host == bare || host.ends_with(suffix);
}

// The text of an interface address, or nothing for other families.
std::optional<InterfaceAddress> describe(const ifaddrs& entry) {
  char text[INET6_ADDRSTRLEN] = {};
  InterfaceAddress out;
  if (entry.ifa_addr->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(entry.ifa_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) {
      return std::nullopt;
    }
    out.family = kFamilyIpv4;
  } else if (entry.ifa_addr->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry.ifa_addr);
    if (inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text) == nullptr) {
      return std::nullopt;
    }
    out.family = kFamilyIpv6;
  } else {
    return std::nullopt;
  }
  out.name = base::utf8_lossy::decode(entry.ifa_name != nullptr ? entry.ifa_name : "");
  out.address = text;
  out.internal = (entry.ifa_flags & IFF_LOOPBACK) != 0;
  return out;
}

}  // namespace

ProxyEnv process_proxy_env() {
  ProxyEnv env;
  for (std::string_view name : kProxyVariables) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value != nullptr && base::js::is_valid_utf8(value)) {
      env.emplace(std::string(name), value);
    }
  }
  return env;
}

std::optional<std::string> proxy_for_url(std::string_view text, const ProxyEnv& env) {
  auto parsed = url::parse(text);
  if (!parsed) {
    return std::nullopt;
  }
  std::string_view list;
  if (auto upper = non_empty_var(env, "NO_PROXY")) {
    list = *upper;
  } else if (auto lower = non_empty_var(env, "no_proxy")) {
    list = *lower;
  }
  if (no_proxy_matches(*parsed, list)) {
    return std::nullopt;
  }
  for (std::string_view name : parsed->scheme == "https" ? kHttpsOrder : kOtherOrder) {
    if (auto value = non_empty_var(env, name)) {
      return std::string(*value);
    }
  }
  return std::nullopt;
}

bool no_proxy_matches(const url::ParsedUrl& parsed, std::string_view list) {
  std::string host = ascii_lower(parsed.host);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  const std::string port = parsed.port ? std::to_string(*parsed.port)
                                       : std::string(parsed.scheme == "https" ? "443" : "80");
  while (true) {
    const std::size_t comma = list.find(',');
    const std::string entry = js_lower(base::js::trim_unicode(list.substr(0, comma)));
    if (!entry.empty() && entry_matches(entry, host, port)) {
      return true;
    }
    if (comma == std::string_view::npos) {
      return false;
    }
    list.remove_prefix(comma + 1);
  }
}

std::vector<InterfaceAddress> host_interfaces() {
  std::vector<InterfaceAddress> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    return out;
  }
  std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    const unsigned flags = entry->ifa_flags;
    if (entry->ifa_addr == nullptr || (flags & IFF_UP) == 0 || (flags & IFF_RUNNING) == 0) {
      continue;
    }
    if (auto address = describe(*entry)) {
      out.push_back(std::move(*address));
    }
  }
  return out;
}

std::string network_fingerprint(const std::vector<InterfaceAddress>& interfaces,
                                const ProxyEnv& env) {
  std::vector<std::string> lines;
  for (const InterfaceAddress& a : interfaces) {
    if (!a.internal) {
      lines.push_back(a.name + "|" + a.family + "|" + a.address);
    }
  }
  std::sort(lines.begin(), lines.end());
  for (std::string_view name : kProxyVariables) {
    auto it = env.find(name);
    lines.push_back(std::string(name) + "=" + (it == env.end() ? std::string() : it->second));
  }
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) {
      text += '\n';
    }
    text += lines[i];
  }
  return base::sha256_hex(text).substr(0, kFingerprintLength);
}

EgressRoute EgressRoute::from_proxy(std::optional<std::string> proxy) {
  if (proxy && proxy->empty()) {
    proxy.reset();
  }
  return EgressRoute{std::move(proxy)};
}

bool EgressRoute::is_observable() const {
  if (!proxy) {
    return true;
  }
  auto parsed = url::parse(*proxy);
  return parsed && (parsed->scheme == "http" || parsed->scheme == "https");
}

std::optional<std::string> hash_egress_ip(std::optional<std::string_view> ip) {
  if (!ip || ip->empty()) {
    return std::nullopt;
  }
  std::string text(kEgressHashSalt);
  text.append(*ip);
  return std::string(kEgressHashPrefix) + base::sha256_hex(text).substr(0, kEgressHashLength);
}

}  // namespace region_gate::policy
