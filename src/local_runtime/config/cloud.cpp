#include "local_runtime/config/cloud.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"
#include "base/text.hpp"
#include "local_runtime/config/credentials.hpp"
#include "local_runtime/config/status.hpp"

namespace local_runtime::config {
namespace {

using Json = nlohmann::json;

// The trimmed text of a string member; absent for a missing or non-string member.
std::optional<std::string> trimmed_member(const Json& object, std::string_view name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) {
    return std::nullopt;
  }
  return std::string(base::js::trim_unicode(it->get_ref<const std::string&>()));
}

// The trimmed text when it is not blank.
std::optional<std::string> set_member(const Json& object, std::string_view name) {
  auto text = trimmed_member(object, name);
  if (text && text->empty()) {
    return std::nullopt;
  }
  return text;
}

// The first `limit` Unicode scalar values of `text`.
std::string cut_chars(const std::string& text, std::size_t limit) {
  std::size_t pos = 0;
  for (std::size_t count = 0; count < limit && pos < text.size(); ++count) {
    char32_t c = 0;
    const auto len = base::decode_valid_utf8(text, pos, c);
    pos += len == 0 ? 1 : len;
  }
  return text.substr(0, pos);
}

bool env_or_file(std::string_view ref) {
  return ref.starts_with(kEnvRefPrefix) || ref.starts_with(kFileRefPrefix);
}

bool is_string_member(const Json& object, std::string_view name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string();
}

}  // namespace

std::expected<std::optional<CloudConfig>, RuntimeError> parse_cloud_config(const Json* cloud) {
  if (cloud == nullptr || cloud->is_null()) {
    return std::optional<CloudConfig>();
  }
  if (!cloud->is_object()) {
    return std::unexpected(config_error(fmt::format(kCloudNotObjectFormat, quoted_value(*cloud))));
  }
  if (cloud->size() == 1 && cloud->contains("handPermissions")) {
    return std::optional<CloudConfig>();
  }
  CloudConfig out;
  const auto wire = set_member(*cloud, "wire");
  if (!wire) {
    return std::unexpected(config_error(std::string(kCloudNoWire)));
  }
  if (*wire != kCloudWire) {
    return std::unexpected(
        config_error(fmt::format(kCloudWireUnsupportedFormat, *wire, kCloudWire)));
  }
  out.wire = std::string(kCloudWire);
  auto base_url = set_member(*cloud, "base_url");
  if (!base_url) {
    return std::unexpected(config_error(std::string(kCloudNoBaseUrl)));
  }
  if (!base_url->starts_with("http://") && !base_url->starts_with("https://")) {
    return std::unexpected(config_error(std::string(kCloudBaseUrlScheme)));
  }
  out.base_url = std::move(*base_url);
  auto tenant = set_member(*cloud, "tenant_id");
  if (!tenant) {
    return std::unexpected(config_error(std::string(kCloudNoTenant)));
  }
  out.tenant_id = std::move(*tenant);
  auto token_ref = set_member(*cloud, "token_ref");
  if (!token_ref) {
    return std::unexpected(config_error(std::string(kCloudNoTokenRef)));
  }
  if (!env_or_file(*token_ref)) {
    return std::unexpected(config_error(std::string(kCloudTokenRefForm)));
  }
  out.token_ref = std::move(*token_ref);
  if (is_string_member(*cloud, "token")) {
    return std::unexpected(config_error(std::string(kCloudInlineToken)));
  }
  if (is_string_member(*cloud, "worker_token")) {
    return std::unexpected(config_error(std::string(kCloudInlineWorkerToken)));
  }
  if (auto name = set_member(*cloud, "device_name")) {
    out.device_name = cut_chars(*name, kDeviceNameLimit);
  }
  if (auto node = set_member(*cloud, "worker_node_id")) {
    std::string cut = cut_chars(*node, kWorkerNodeIdLimit);
    if (!cut.starts_with(kWorkerNodeIdPrefix)) {
      return std::unexpected(config_error(std::string(kCloudWorkerNodeIdForm)));
    }
    out.worker_node_id = std::move(cut);
  }
  if (auto ref = set_member(*cloud, "worker_token_ref")) {
    if (!env_or_file(*ref)) {
      return std::unexpected(config_error(std::string(kCloudWorkerTokenRefForm)));
    }
    out.worker_token_ref = std::move(*ref);
  }
  out.worker_connection_id = set_member(*cloud, "worker_connection_id");
  return std::optional<CloudConfig>(std::move(out));
}

}  // namespace local_runtime::config
