#include "region_gate/sources/answers.hpp"

#include <arpa/inet.h>

#include <map>

#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"
#include "base/url.hpp"
#include "region_gate/policy/js_reading.hpp"

namespace region_gate::sources {
namespace {

using Json = nlohmann::json;
using Lines = std::map<std::string, std::string, std::less<>>;

// Trace keys.
constexpr std::string_view kIp = "ip";
constexpr std::string_view kLoc = "loc";
constexpr std::string_view kWarp = "warp";
// The trace's location of Tor exits, and the warp value of a device outside WARP.
constexpr std::string_view kTorLocation = "T1";
constexpr std::string_view kUnknownLocation = "XX";
constexpr std::string_view kWarpOff = "off";
constexpr std::string_view kResolverNone = "none";

// Splits a trimmed body at "\n" into key and value, the value trimmed when `trim_values`; a
// later line replaces an earlier one. A line without "=" (or starting with it, when values are
// trimmed) is a key with an empty value.
Lines trace_lines(std::string_view body, bool trim_values) {
  Lines lines;
  std::string_view rest = base::js::trim_unicode(body);
  for (;;) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    const std::size_t eq = line.find('=');
    std::string_view key = line;
    std::string_view value;
    if (eq != std::string_view::npos && (eq > 0 || !trim_values)) {
      key = line.substr(0, eq);
      value = line.substr(eq + 1);
      if (trim_values) {
        value = base::js::trim_unicode(value);
      }
    }
    lines.insert_or_assign(std::string(key), std::string(value));
    if (end == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::string> non_empty(const Lines& lines, std::string_view key) {
  const auto it = lines.find(key);
  if (it == lines.end() || it->second.empty()) {
    return std::nullopt;
  }
  return it->second;
}

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) {
    return nullptr;
  }
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool is_true(const Json* value) {
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

std::expected<Json, std::string> read_json(std::string_view body) {
  Json value = Json::parse(body, nullptr, false);
  if (value.is_discarded()) {
    return std::unexpected(std::string(kNotJson));
  }
  return value;
}

bool valid_ip(const std::string& text) {
  unsigned char buf[16];
  return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

bool plain_country(std::string_view loc) {
  return loc.size() == 2 && loc[0] >= 'A' && loc[0] <= 'Z' && loc[1] >= 'A' && loc[1] <= 'Z' &&
         loc != kUnknownLocation && loc != kTorLocation;
}

}  // namespace

verdict::ParsedAnswer parse_cloudflare_trace(std::string_view body) {
  const Lines lines = trace_lines(body, true);
  verdict::ParsedAnswer answer;
  answer.ip = non_empty(lines, kIp);
  answer.country = non_empty(lines, kLoc);
  const auto warp = non_empty(lines, kWarp);
  answer.anonymizer = answer.country == kTorLocation || (warp && *warp != kWarpOff);
  return answer;
}

std::expected<verdict::ParsedAnswer, std::string> parse_ipinfo(std::string_view body) {
  auto value = read_json(body);
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  verdict::ParsedAnswer answer;
  answer.ip = js_text(member(*value, "ip"));
  answer.country = js_text(member(*value, "country"));
  answer.region = js_text(member(*value, "region"));
  const Json* privacy = member(*value, "privacy");
  bool hidden = false;
  if (privacy != nullptr && privacy->is_object()) {
    for (const std::string_view key : {"vpn", "proxy", "tor", "relay"}) {
      hidden = hidden || is_true(member(*privacy, key));
    }
  }
  answer.anonymizer = is_true(member(*value, "bogon")) || hidden;
  return answer;
}

std::expected<verdict::ParsedAnswer, std::string> parse_orrery_echo(std::string_view body) {
  auto value = read_json(body);
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  verdict::ParsedAnswer answer;
  answer.ip = js_text(member(*value, "ip"));
  std::optional<std::string> country = js_text(member(*value, "country"));
  const Json* resolver = member(*value, "resolver");
  const bool resolver_none = resolver != nullptr && resolver->is_string() &&
                             resolver->get_ref<const std::string&>() == kResolverNone;
  if (!country || resolver_none) {
    answer.unavailable = true;
    return answer;
  }
  answer.country = std::move(country);
  answer.region = js_text(member(*value, "region"));
  answer.anonymizer = is_true(member(*value, "anonymizer"));
  return answer;
}

std::optional<std::string> orrery_echo_url(std::string_view cloud_endpoint) {
  const auto url = base::url::parse(cloud_endpoint);
  // Other schemes are not read past their name here, and no Cloud lives behind one.
  if (!url || !url->special || url->host.empty()) {
    return std::nullopt;
  }
  std::string out = url->scheme + "://";
  if (url->has_credentials()) {
    out += url->username;
    if (!url->password.empty()) {
      out += ":" + url->password;
    }
    out += "@";
  }
  out += url->host;
  if (url->port) {
    out += ":" + std::to_string(*url->port);
  }
  out += kEchoPath;
  return out;
}

std::optional<std::string> js_text(const Json* value) {
  if (value == nullptr || value->is_null() || value->is_array() || value->is_object()) {
    return std::nullopt;
  }
  if (value->is_boolean()) {
    return value->get<bool>() ? std::optional<std::string>("true") : std::nullopt;
  }
  if (value->is_number()) {
    if (value->get<double>() == 0.0) {
      return std::nullopt;
    }
    return policy::js_value_string(*value);
  }
  const auto& text = value->get_ref<const std::string&>();
  return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

policy::HostObservation verify_host_trace(std::uint16_t status, std::string_view body) {
  const Lines lines = trace_lines(body, false);
  const auto value = [&](std::string_view key) -> std::optional<std::string_view> {
    const auto it = lines.find(key);
    return it == lines.end() ? std::nullopt : std::optional<std::string_view>(it->second);
  };
  const auto loc = value(kLoc);
  const auto ip = value(kIp);
  const auto warp = value(kWarp);
  policy::HostObservation observation;
  if (status == 200 && loc && ip && valid_ip(std::string(*ip)) && plain_country(*loc) && warp &&
      *warp == kWarpOff) {
    observation.country = std::string(*loc);
    observation.verified = true;
  }
  return observation;
}

}  // namespace region_gate::sources
