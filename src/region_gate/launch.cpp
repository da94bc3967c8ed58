#include "region_gate/launch.hpp"

#include <arpa/inet.h>

#include <string>

#include "base/text.hpp"

namespace region_gate::launch {

namespace {

namespace url = base::url;

bool is_ipv4(const std::string& host) {
  in_addr address{};
  return ::inet_pton(AF_INET, host.c_str(), &address) == 1;
}

bool is_ipv6(std::string_view host) {
  return host.size() >= 2 && host.front() == '[' && host.back() == ']';
}

error::Refusal egress(std::string_view message, std::string_view reason) {
  return error::egress(std::string(message), std::string(reason));
}

}  // namespace

bool is_loopback(const url::ParsedUrl& parsed) {
  const std::string& host = parsed.host;
  if (host.empty()) {
    return false;
  }
  if (is_ipv6(host)) {
    return host == "[::1]";
  }
  if (is_ipv4(host)) {
    return host.starts_with("127.");
  }
  const std::string lower = base::ascii_lower(host);
  return lower == "localhost" || lower.ends_with(".localhost");
}

std::expected<url::ParsedUrl, error::Refusal> validate_hop(std::string_view text, bool brain) {
  auto parsed = url::parse(text);
  if (!parsed) {
    return std::unexpected(egress(kUnparseableMessage, kReasonUnparseable));
  }
  if (parsed->has_credentials()) {
    return std::unexpected(egress(kCredentialsMessage, kReasonCredentials));
  }
  if (parsed->scheme == "http") {
    if (!brain && is_loopback(*parsed)) {
      return std::move(*parsed);
    }
    return std::unexpected(egress(kNotHttpsMessage, kReasonNotHttps));
  }
  if (parsed->scheme != "https") {
    return std::unexpected(egress(kNotHttpsMessage, kReasonNotHttps));
  }
  if (!brain) {
    return std::move(*parsed);
  }
  if (parsed->fragment) {
    return std::unexpected(egress(kCredentialsMessage, kReasonFragment));
  }
  const std::string& host = parsed->host;
  bool public_host = false;
  if (is_ipv6(host)) {
    public_host =
        policy::public_provider_address(std::string_view(host).substr(1, host.size() - 2));
  } else if (is_ipv4(host)) {
    public_host = policy::public_provider_address(host);
  } else {
    public_host = !host.empty() && !is_loopback(*parsed);
  }
  if (!public_host) {
    return std::unexpected(egress(kNotPublicMessage, kReasonNotPublic));
  }
  return std::move(*parsed);
}

std::optional<std::string> default_api_origin(
    std::optional<std::string_view> family,
    bool kimi,
    const orrery_protocol::receipt::providers::VendorHosts& hosts) {
  const std::string* host = nullptr;
  if (family == policy::kFamilyXai) {
    host = &hosts.xai;
  } else if (family == policy::kFamilyOpenai) {
    host = &hosts.openai;
  } else if (family == policy::kFamilyGoogle) {
    host = &hosts.google_generative_language;
  } else if (family == policy::kFamilyAnthropic) {
    host = &hosts.anthropic;
  } else if (kimi) {
    host = &hosts.moonshot_china;
  }
  if (host == nullptr) {
    return std::nullopt;
  }
  return "https://" + *host + "/";
}

}  // namespace region_gate::launch
