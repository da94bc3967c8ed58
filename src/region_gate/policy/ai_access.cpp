#include "region_gate/policy/ai_access.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"
#include "base/url.hpp"
#include "region_gate/policy/js_reading.hpp"

namespace region_gate::policy {

namespace {

using orrery_protocol::receipt::providers::VendorHosts;
namespace url = base::url;

constexpr std::string_view kLineBreaks[] = {"\n", "\r", "\xE2\x80\xA8", "\xE2\x80\xA9"};

const VendorHosts& default_hosts() {
  static const VendorHosts kHosts;
  return kHosts;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool ascii_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// The base name of a program text: trimmed, lower-cased, after the last "/" or "\".
std::string program_base_name(std::string_view name) {
  std::string lowered = js_lower(base::js::trim_unicode(name));
  const std::size_t slash = lowered.find_last_of("/\\");
  if (slash != std::string::npos) {
    lowered.erase(0, slash + 1);
  }
  if (lowered.size() >= 4 && lowered.ends_with(".exe")) {
    lowered.resize(lowered.size() - 4);
  }
  return lowered;
}

// Whether `name` starts with `word` (ASCII case ignored), alone or followed by a separator or
// digit.
bool kimi_word(std::string_view name, std::string_view word) {
  if (name.size() < word.size()) {
    return false;
  }
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (c != word[i]) {
      return false;
    }
  }
  if (name.size() == word.size()) {
    return true;
  }
  const char next = name[word.size()];
  return next == '-' || next == '.' || next == ':' || next == '_' || ascii_digit(next);
}

// A hexadecimal group of an IPv6 text; 0 when empty or unparseable.
unsigned ipv6_group(std::string_view part) {
  if (part.empty() || part.size() > 4) {
    return 0;
  }
  unsigned value = 0;
  for (char c : part) {
    unsigned d = 0;
    if (ascii_digit(c)) {
      d = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else {
      return 0;
    }
    value = value * 16 + d;
  }
  return value;
}

bool public_ipv4(std::uint32_t a) {
  struct Range {
    std::uint32_t base;
    int bits;
  };
  constexpr auto ip = [](unsigned a, unsigned b, unsigned c, unsigned d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
  };
  constexpr Range kReserved[] = {
      {ip(0, 0, 0, 0), 8},      {ip(10, 0, 0, 0), 8},     {ip(100, 64, 0, 0), 10},
      {ip(127, 0, 0, 0), 8},    {ip(169, 254, 0, 0), 16}, {ip(172, 16, 0, 0), 12},
      {ip(192, 0, 0, 0), 24},   {ip(192, 0, 2, 0), 24},   {ip(192, 88, 99, 0), 24},
      {ip(192, 168, 0, 0), 16}, {ip(198, 18, 0, 0), 15},  {ip(198, 51, 100, 0), 24},
      {ip(203, 0, 113, 0), 24}, {ip(224, 0, 0, 0), 3},
  };
  for (const Range& r : kReserved) {
    const std::uint32_t mask = ~std::uint32_t{0} << (32 - r.bits);
    if ((a & mask) == r.base) {
      return false;
    }
  }
  return true;
}

AccessDecision decision(AccessCode code,
                        std::string_view family,
                        const allowlist::Allowlist& list) {
  AccessDecision d;
  d.code = code;
  d.allowed = code == AccessCode::RegionAdmitted;
  d.family = std::string(family);
  d.list_version = list.list_version;
  switch (code) {
    case AccessCode::RegionAdmitted:
      d.message = "";
      break;
    case AccessCode::AiRegionUnverified:
      d.message = std::string(kAiRegionUnverifiedMessage);
      break;
    case AccessCode::AiDirectRegionBlocked:
      d.message = std::string(kAiDirectRegionBlockedMessage);
      break;
    case AccessCode::AiBrainUsRequired:
      d.message = std::string(kAiBrainUsRequiredMessage);
      break;
    case AccessCode::NotRestrictedByRegion:
      break;
  }
  return d;
}

}  // namespace

std::string_view access_code_text(AccessCode code) {
  switch (code) {
    case AccessCode::NotRestrictedByRegion:
      return kNotRestrictedByRegion;
    case AccessCode::RegionAdmitted:
      return kRegionAdmitted;
    case AccessCode::AiRegionUnverified:
      return kAiRegionUnverified;
    case AccessCode::AiDirectRegionBlocked:
      return kAiDirectRegionBlocked;
    case AccessCode::AiBrainUsRequired:
      return kAiBrainUsRequired;
  }
  return kAiRegionUnverified;
}

nlohmann::ordered_json AccessDecision::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["allowed"] = allowed;
  out["family"] = family ? nlohmann::ordered_json(*family) : nlohmann::ordered_json(nullptr);
  out["code"] = access_code_text(code);
  if (message) {
    out["message"] = *message;
  }
  if (list_version) {
    out["listVersion"] = *list_version;
  }
  return out;
}

bool family_word(std::string_view s, std::span<const std::string_view> words) {
  for (std::string_view w : words) {
    if (s == w) {
      return true;
    }
    if (s.size() <= w.size() || !s.starts_with(w)) {
      continue;
    }
    const char next = s[w.size()];
    if (next != '-' && next != '.' && next != ':') {
      continue;
    }
    const std::string_view rest = s.substr(w.size() + 1);
    bool breaks = false;
    for (std::string_view line_break : kLineBreaks) {
      breaks = breaks || contains(rest, line_break);
    }
    if (!breaks) {
      return true;
    }
  }
  return false;
}

std::optional<std::string_view> restricted_ai_family(std::string_view name,
                                                     std::optional<std::string_view> model,
                                                     std::optional<std::string_view> endpoint,
                                                     const VendorHosts& hosts) {
  const std::string base_name = program_base_name(name);
  if (base_name == "cli") {
    return kFamilyAnthropic;
  }
  if (family_word(base_name, kAnthropicWords)) {
    return kFamilyAnthropic;
  }
  if (family_word(base_name, kOpenaiWords)) {
    return kFamilyOpenai;
  }
  if (family_word(base_name, kGoogleWords)) {
    return kFamilyGoogle;
  }
  if (family_word(base_name, kXaiWords)) {
    return kFamilyXai;
  }
  std::string joined(model.value_or(""));
  joined += ' ';
  joined += endpoint.value_or("");
  const std::string text = js_lower(joined);
  if (contains(text, "claude") || contains(text, hosts.anthropic_domain)) {
    return kFamilyAnthropic;
  }
  if (openai_model_marker(text) || contains(text, hosts.openai_domain) ||
      contains(text, hosts.azure_openai)) {
    return kFamilyOpenai;
  }
  if (contains(text, "gemini") || contains(text, hosts.google_generative_language)) {
    return kFamilyGoogle;
  }
  if (contains(text, "grok") || contains(text, hosts.xai)) {
    return kFamilyXai;
  }
  if (family_word(base_name, kMultiProviderWords)) {
    return kFamilyMultiProvider;
  }
  return std::nullopt;
}

std::optional<std::string_view> restricted_ai_family(std::string_view name,
                                                     std::optional<std::string_view> model,
                                                     std::optional<std::string_view> endpoint) {
  return restricted_ai_family(name, model, endpoint, default_hosts());
}

bool openai_model_marker(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i > 0 && ascii_word_char(text[i - 1])) {
      continue;
    }
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("gpt-")) {
      return true;
    }
    if (rest.size() >= 2 && rest[0] == 'o' &&
        (rest[1] == '1' || rest[1] == '3' || rest[1] == '4') &&
        (rest.size() == 2 || !ascii_word_char(rest[2]))) {
      return true;
    }
  }
  return false;
}

bool kimi_provider(std::string_view name) {
  const std::string_view trimmed = base::js::trim_unicode(name);
  return kimi_word(trimmed, "kimi") || kimi_word(trimmed, "moonshot");
}

bool kimi_official_endpoint(std::string_view text, const VendorHosts& hosts) {
  auto parsed = url::parse(text);
  if (!parsed || parsed->scheme != "https" || !parsed->username.empty() ||
      !parsed->password.empty() || (parsed->port && *parsed->port != 443)) {
    return false;
  }
  const std::string host = js_lower(parsed->host);
  for (const std::string* domain :
       {&hosts.moonshot_china_domain, &hosts.moonshot_international_domain, &hosts.kimi_domain}) {
    if (host == *domain || host.ends_with("." + *domain)) {
      return true;
    }
  }
  return false;
}

bool kimi_official_endpoint(std::string_view text) {
  return kimi_official_endpoint(text, default_hosts());
}

AccessDecision ai_access_decision(std::string_view name,
                                  const HostObservation& observation,
                                  bool brain,
                                  std::optional<std::string_view> model,
                                  std::optional<std::string_view> endpoint,
                                  const allowlist::Allowlist& list) {
  const auto family = restricted_ai_family(name, model, endpoint);
  if (!family) {
    AccessDecision d;
    d.allowed = true;
    d.code = AccessCode::NotRestrictedByRegion;
    return d;
  }
  const std::string country = observation.country.value_or("");
  if (!observation.verified || !allowlist::is_two_upper_letters(country) || country == "XX" ||
      country == "T1") {
    return decision(AccessCode::AiRegionUnverified, *family, list);
  }
  if (!list.allowed.contains(country)) {
    return decision(AccessCode::AiDirectRegionBlocked, *family, list);
  }
  auto exclusions = list.exclusions.find(country);
  if (exclusions != list.exclusions.end() && !exclusions->second.empty()) {
    const std::string region = js_lower(observation.region.value_or(""));
    if (region.empty()) {
      return decision(AccessCode::AiRegionUnverified, *family, list);
    }
    for (const std::string& excluded : exclusions->second) {
      if (contains(region, excluded)) {
        return decision(AccessCode::AiDirectRegionBlocked, *family, list);
      }
    }
  }
  if (brain && country != "US") {
    return decision(AccessCode::AiBrainUsRequired, *family, list);
  }
  return decision(AccessCode::RegionAdmitted, *family, list);
}

bool public_provider_address(std::string_view text) {
  const std::string lowered = js_lower(text);
  in_addr v4{};
  if (inet_pton(AF_INET, lowered.c_str(), &v4) == 1) {
    return public_ipv4(ntohl(v4.s_addr));
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, lowered.c_str(), &v6) != 1) {
    return false;
  }
  if (lowered.empty() || (lowered[0] != '2' && lowered[0] != '3')) {
    return false;
  }
  const std::size_t first_colon = lowered.find(':');
  const std::string_view view(lowered);
  const unsigned first = ipv6_group(view.substr(0, first_colon));
  std::string_view after =
      first_colon == std::string::npos ? std::string_view() : view.substr(first_colon + 1);
  const unsigned second = ipv6_group(after.substr(0, after.find(':')));
  if (first == 0x3fff || first == 0x2002) {
    return false;
  }
  if (first == 0x2001 && (second <= 0x1ff || second == 0xdb8)) {
    return false;
  }
  return true;
}

bool brain_region_gate_applies(std::optional<std::string_view> text) {
  if (!text) {
    return false;
  }
  auto parsed = url::parse(*text);
  if (!parsed || parsed->host.empty()) {
    return false;
  }
  std::string_view host = parsed->host;
  while (host.starts_with('[')) {
    host.remove_prefix(1);
  }
  while (host.ends_with(']')) {
    host.remove_suffix(1);
  }
  const std::string lowered = js_lower(host);
  return !(lowered.empty() || lowered == "localhost" || lowered.ends_with(".localhost") ||
           lowered.starts_with("127.") || lowered == "::1" || lowered == "0.0.0.0");
}

}  // namespace region_gate::policy
