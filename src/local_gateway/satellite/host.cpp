#include "local_gateway/satellite/host.hpp"

#include <algorithm>
#include <utility>

#include "base/js/json.hpp"
#include "base/js/string.hpp"
#include "local_gateway/config.hpp"
#include "region_gate/policy/proxy.hpp"

namespace local_gateway::satellite::host {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_private(double a, double b) {
  return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

// The four dot-separated parts of `address`, or nothing when there are not exactly four.
std::optional<std::vector<std::string_view>> dotted_parts(std::string_view address) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto dot = address.find('.');
    parts.push_back(address.substr(0, dot));
    if (dot == std::string_view::npos) {
      break;
    }
    address.remove_prefix(dot + 1);
  }
  if (parts.size() != 4) {
    return std::nullopt;
  }
  return parts;
}

}  // namespace

HostFactsSource live_host_facts(const std::optional<std::filesystem::path>& bundle_dir) {
  base::js::JsValue version = running_bundle_version(bundle_dir);
  return [version = std::move(version)]() {
    return HostFacts{
        .hostname = hostname().value_or(std::string()),
        .network_addresses = local_network_addresses(interface_addresses()),
        .bundle_version = version,
    };
  };
}

base::js::JsValue running_bundle_version(const std::optional<std::filesystem::path>& bundle_dir) {
  if (!bundle_dir) {
    return nullptr;
  }
  auto text = local_gateway::config::read_file_text(*bundle_dir / kPackageJson);
  if (!text) {
    return nullptr;
  }
  std::string_view body = *text;
  if (body.starts_with(kByteOrderMark)) {
    body.remove_prefix(kByteOrderMark.size());
  }
  auto document = base::js::parse(body);
  if (!document) {
    return nullptr;
  }
  if (document->get_if<base::js::JsObject>() == nullptr) {
    return nullptr;
  }
  const base::js::JsValue* version = document->prop(kVersionKey);
  if (version == nullptr || !version->truthy()) {
    return nullptr;
  }
  return *version;
}

std::optional<std::string> hostname() {
  return local_gateway::config::host_name();
}

std::vector<InterfaceAddress> interface_addresses() {
  std::vector<InterfaceAddress> out;
  for (const region_gate::policy::InterfaceAddress& entry :
       region_gate::policy::host_interfaces()) {
    if (entry.family == region_gate::policy::kFamilyIpv4) {
      out.push_back({.address = entry.address, .ipv4 = true, .internal = entry.internal});
    }
  }
  return out;
}

std::vector<std::string> local_network_addresses(const std::vector<InterfaceAddress>& addresses) {
  std::vector<std::string> out;
  for (const InterfaceAddress& entry : addresses) {
    if (!entry.ipv4 || entry.internal || entry.address.empty()) {
      continue;
    }
    const auto parts = dotted_parts(entry.address);
    if (!parts || !is_private(js_number((*parts)[0]), js_number((*parts)[1]))) {
      continue;
    }
    if (std::find(out.begin(), out.end(), entry.address) == out.end()) {
      out.push_back(entry.address);
    }
  }
  std::stable_sort(out.begin(), out.end());
  if (out.size() > kMaxNetworkAddresses) {
    out.resize(kMaxNetworkAddresses);
  }
  return out;
}

double js_number(std::string_view text) {
  return base::js::js_string_to_number(
      text, {.plus_after_prefix = true, .prefixed_fits_64_bits = true, .trim_next_line = false});
}

}  // namespace local_gateway::satellite::host
