#include "local_gateway/satellite/device_board.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "local_gateway/platform/host_platform.hpp"
#include "local_gateway/satellite/activity.hpp"
#include "local_gateway/satellite/cloud.hpp"
#include "local_gateway/session.hpp"
#include "orrery_wire/http.hpp"

namespace local_gateway::satellite {

namespace fs = std::filesystem;
using json = nlohmann::json;


namespace {

std::string without_trailing_slashes(std::string base) {
  while (!base.empty() && base.back() == '/') {
    base.pop_back();
  }
  return base;
}

std::optional<std::string> configured_id(std::optional<std::string> id) {
  if (id && base::trim_ascii(*id).empty()) {
    // Unicode white space beyond ASCII is not expected in configured ids.
    return std::nullopt;
  }
  return id;
}

// The member `key` of `record` unchanged, null when missing.
json member_or_null(const json& record, const char* key) {
  if (record.is_object()) {
    const auto it = record.find(key);
    if (it != record.end()) {
      return *it;
    }
  }
  return nullptr;
}

std::optional<std::string> string_member(const json& record, const char* key) {
  const json value = member_or_null(record, key);
  if (value.is_string()) {
    return value.get<std::string>();
  }
  return std::nullopt;
}

bool true_member(const json& record, const char* key) {
  const json value = member_or_null(record, key);
  return value.is_boolean() && value.get<bool>();
}

}  // namespace

LocalFacts process_local_facts() {
  return LocalFacts{&activity::calls(), activity::site(),
                    std::string(platform::host_platform().os_name())};
}

DeviceBoard::DeviceBoard(std::string cloud_base,
                         std::string credential,
                         std::string tenant_id,
                         std::optional<std::string> device_id,
                         std::string host_name,
                         fs::path state_dir,
                         LocalFacts local)
    : cloud_base_(without_trailing_slashes(std::move(cloud_base))),
      credential_(std::move(credential)),
      tenant_id_(std::move(tenant_id)),
      host_name_(std::move(host_name)),
      state_dir_(std::move(state_dir)),
      device_id_(configured_id(std::move(device_id))),
      client_(cloud::cloud_http_client()),
      local_(std::move(local)) {}

DeviceBoard::~DeviceBoard() = default;

DeviceBoard& DeviceBoard::with_live_session(std::shared_ptr<session::LiveSession> live) {
  live_ = std::move(live);
  return *this;
}

boost::asio::awaitable<std::expected<json, std::string>> DeviceBoard::devices() const {
  const std::string credential = session::current(live_.get(), credential_);
  cloud::CloudRequest request(
      client_, "GET",
      fmt::format("{}{}?tenantId={}", cloud_base_, device_board::kDevicesPath,
                  orrery_wire::http::query_component(tenant_id_)));
  request.timeout(device_board::kListTimeout);
  request.header(cloud::headers::kAuthorization,
                 fmt::format("{}{}", cloud::headers::kBearerPrefix, credential));
  auto answer = co_await cloud::send_to_cloud(std::move(request));
  if (!answer) {
    co_return std::unexpected(std::string(device_board::kUnreachable));
  }
  const long status = answer->status;
  if (status == 404) {
    co_return std::unexpected(std::string(device_board::kNotListed));
  }
  if (status < 200 || status > 299) {
    co_return std::unexpected(fmt::format(fmt::runtime(device_board::kStatusFormat), status));
  }
  std::optional<std::string> encoding;
  if (auto header = answer->header(cloud::headers::kContentEncoding)) {
    encoding = base::ascii_lower(base::trim_ascii(*header));
  }
  const auto text = cloud::decode_body(answer->body, encoding);
  json body = text ? json::parse(*text, nullptr, false) : json(json::value_t::discarded);
  if (body.is_discarded()) {
    co_return std::unexpected(std::string(device_board::kUnreadable));
  }
  json rows = json::array();
  if (body.is_object()) {
    const auto list = body.find("devices");
    if (list != body.end() && list->is_array()) {
      for (const auto& record : *list) {
        rows.push_back(row(record));
      }
    }
  }
  json out = json::object();
  out["devices"] = std::move(rows);
  co_return out;
}

bool DeviceBoard::is_self(const json& record) const {
  if (device_id_) {
    return string_member(record, "deviceId") == *device_id_;
  }
  return !host_name_.empty() && string_member(record, "name") == host_name_;
}

json DeviceBoard::row(const json& record) const {
  json out = json::object();
  out["device_id"] = member_or_null(record, "deviceId");
  out["last_seen"] = member_or_null(record, "lastSeen");
  const json mine = member_or_null(record, "mine");
  out["mine"] = mine.is_boolean() && mine.get<bool>();
  out["name"] = member_or_null(record, "name");
  if (is_self(record)) {
    activity::State now = local_.calls->state();
    out["ai"] = std::move(now.name);
    out["ai_reason"] = std::move(now.text);
    out["desktop_allowed"] = activity::desktop_allowed(state_dir_);
    out["online"] = true;
    out["os"] = local_.os;
    out["self"] = true;
    out["site"] = local_.site.empty() ? std::string(activity::kSiteLocal) : local_.site;
    return out;
  }
  out["ai"] = string_member(record, "state").value_or("offline");
  out["ai_reason"] = string_member(record, "text").value_or("");
  out["desktop_allowed"] = true_member(record, "desktopAllowed");
  out["online"] = true_member(record, "online");
  out["os"] = string_member(record, "os").value_or("");
  out["self"] = false;
  auto site = string_member(record, "site");
  out["site"] = site && !site->empty() ? *site : std::string(activity::kSiteLocal);
  return out;
}

std::expected<json, std::string> DeviceBoard::settings(const json& request) const {
  const json wanted = member_or_null(request, "desktop_allowed");
  if (!wanted.is_boolean()) {
    return std::unexpected(std::string(device_board::kDesktopNotBoolean));
  }
  if (auto named = string_member(request, "device_id"); named && named != device_id_) {
    return std::unexpected(std::string(device_board::kOtherDevice));
  }
  if (auto saved = activity::set_desktop_allowed(state_dir_, wanted.get<bool>()); !saved) {
    return std::unexpected(fmt::format("{}{}", device_board::kSaveFailed, saved.error()));
  }
  json out = json::object();
  out["desktop_allowed"] = activity::desktop_allowed(state_dir_);
  return out;
}

boost::asio::awaitable<std::expected<json, std::string>> DeviceBoard::handle(json request) const {
  const auto action = string_member(request, "action");
  if (action == device_board::kActionDevices) {
    co_return co_await devices();
  }
  if (action == device_board::kActionSettings) {
    co_return settings(request);
  }
  co_return std::unexpected(fmt::format(
      "{}{}", device_board::kUnknownRequest,
      action ? fmt::format("Some({})", base::debug_quoted(*action)) : std::string("None")));
}

}  // namespace local_gateway::satellite
