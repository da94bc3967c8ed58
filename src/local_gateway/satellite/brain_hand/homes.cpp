#include "local_gateway/satellite/brain_hand/homes.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "base/fsio.hpp"
#include "base/js/json.hpp"
#include "base/js/string.hpp"
#include "base/utf8_lossy.hpp"
#include "local_gateway/satellite/brain_hand/store.hpp"

namespace local_gateway::satellite::brain_hand::homes {
namespace {

using base::js::JsArray;
using base::js::JsObject;
using base::js::JsValue;

// The values of `identities`: an object's member values or an array's elements.
std::vector<const JsValue*> identities_of(const JsValue& config) {
  std::vector<const JsValue*> out;
  const JsValue* identities = config.prop("identities");
  if (identities == nullptr) {
    return out;
  }
  if (const auto* object = identities->get_if<JsObject>()) {
    for (const auto& entry : object->entries) {
      out.push_back(&entry.value);
    }
  } else if (const auto* array = identities->get_if<JsArray>()) {
    for (const auto& element : *array) {
      out.push_back(&element);
    }
  }
  return out;
}

std::optional<std::string> node_id_member(const JsValue& value) {
  const JsValue* id = value.prop("nodeId");
  const auto* text = id != nullptr ? id->get_if<std::string>() : nullptr;
  if (text != nullptr && is_worker_node_id(*text)) {
    return *text;
  }
  return std::nullopt;
}

std::optional<JsValue> member(const JsValue& config, std::string_view key) {
  if (const JsValue* value = config.prop(key)) {
    return *value;
  }
  return std::nullopt;
}

// String() of a truthy member, else none.
std::optional<std::string> truthy_string(const JsValue& config, std::string_view key) {
  const JsValue* value = config.prop(key);
  if (value == nullptr || !value->truthy()) {
    return std::nullopt;
  }
  return value->to_js_string();
}

// The text of a file, or the errno of the failed read.
std::expected<std::string, int> read_text(const std::filesystem::path& path) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::unexpected(errno != 0 ? errno : EIO);
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) {
    return std::unexpected(EIO);
  }
  return std::move(buffer).str();
}

std::optional<JsValue> parse_config(const std::string& bytes) {
  auto parsed = base::js::parse(base::utf8_lossy::decode(bytes));
  if (!parsed) {
    return std::nullopt;
  }
  return std::move(*parsed);
}

}  // namespace

bool is_worker_node_id(std::string_view text) {
  return text.size() > 3 && text.starts_with("wn_") &&
         std::all_of(text.begin() + 3, text.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

std::optional<std::string> worker_node_id_of(const std::optional<JsValue>& value) {
  if (!value || !value->truthy()) {
    return std::nullopt;
  }
  const std::string text = value->to_js_string();
  const std::string_view trimmed = base::js::js_trim(text);
  if (!is_worker_node_id(trimmed)) {
    return std::nullopt;
  }
  return std::string(trimmed);
}

std::optional<std::string> trimmed_or_none(const std::optional<JsValue>& value) {
  const std::string text = value && value->truthy() ? value->to_js_string() : std::string();
  const std::string_view trimmed = base::js::js_trim(text);
  if (trimmed.empty()) {
    return std::nullopt;
  }
  return std::string(trimmed);
}

std::optional<std::string> resolve_orrery_client_node_id(const JsValue& config) {
  if (!config.is<JsObject>()) {
    return std::nullopt;
  }
  const auto identities = identities_of(config);
  if (!identities.empty() && identities.front()->truthy()) {
    return identities.front()->is<JsObject>() ? node_id_member(*identities.front()) : std::nullopt;
  }
  return node_id_member(config);
}

std::variant<std::string, NodeIdReason> resolve_orrery_client_node_id_for_brain_hand_reason(
    const JsValue& config) {
  const std::optional<std::string> legacy =
      config.is<JsObject>() ? node_id_member(config) : std::nullopt;
  std::vector<std::string> nested;
  if (config.is<JsObject>()) {
    for (const JsValue* identity : identities_of(config)) {
      if (!identity->is<JsObject>()) {
        continue;
      }
      if (auto id = node_id_member(*identity);
          id && std::find(nested.begin(), nested.end(), *id) == nested.end()) {
        nested.push_back(*id);
      }
    }
  }
  if (legacy) {
    if (std::all_of(nested.begin(), nested.end(), [&](const auto& id) { return id == *legacy; })) {
      return *legacy;
    }
    return NodeIdReason{"ambiguous: legacy and nested worker nodes disagree"};
  }
  if (nested.empty()) {
    return NodeIdReason{"no valid worker node found in config"};
  }
  if (nested.size() == 1) {
    return nested.front();
  }
  return NodeIdReason{fmt::format("ambiguous: {} distinct worker nodes in config", nested.size())};
}

std::optional<HomeIdentity> read_home_identity(const std::filesystem::path& home) {
  auto bytes = read_text(home / kConfigFile);
  if (!bytes) {
    return std::nullopt;
  }
  auto parsed = parse_config(*bytes);
  if (!parsed) {
    return std::nullopt;
  }
  JsValue config = parsed->truthy() ? std::move(*parsed) : JsValue(JsObject{});

  std::optional<std::string> node_id;
  auto strict = resolve_orrery_client_node_id_for_brain_hand_reason(config);
  if (const auto* id = std::get_if<std::string>(&strict)) {
    node_id = worker_node_id_of(JsValue(*id));
  }
  if (!node_id) {
    if (auto plain = resolve_orrery_client_node_id(config)) {
      node_id = worker_node_id_of(JsValue(*plain));
    }
  }

  const JsValue* session = config.prop("session");
  const JsValue* token = config.prop("workerServiceToken");
  const JsValue* chosen = session != nullptr && session->truthy() ? session
                          : token != nullptr && token->truthy()   ? token
                                                                  : nullptr;
  const std::string credential_text = chosen != nullptr ? chosen->to_js_string() : std::string();
  const std::string_view credential = base::js::js_trim(credential_text);
  if (credential.empty()) {
    return std::nullopt;
  }
  HomeIdentity identity;
  identity.home = base::utf8_lossy::decode(home.native());
  identity.credential = std::string(credential);
  identity.cloud = trimmed_or_none(member(config, "cloud"));
  identity.device_id = trimmed_or_none(member(config, "deviceId"));
  identity.worker_node_id = std::move(node_id);
  identity.session = trimmed_or_none(member(config, "session"));
  identity.worker_service_token = trimmed_or_none(member(config, "workerServiceToken"));
  identity.tenant_id = trimmed_or_none(member(config, "tenantId"));
  if (const JsValue* dir = config.prop("deviceSigningStateDir")) {
    if (const auto* text = dir->get_if<std::string>()) {
      identity.device_signing_state_dir = *text;
    }
  }
  return identity;
}

std::vector<HomeIdentity> list_hand_serve_home_identities(const std::filesystem::path& dir) {
  std::vector<HomeIdentity> out;
  auto names = store::readdir_sorted(dir);
  if (!names) {
    return out;
  }
  const std::string parent = base::utf8_lossy::decode(dir.native());
  for (const std::string& name : *names) {
    const std::filesystem::path path = dir / name;
    if (name == kDefaultHomeName) {
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        continue;
      }
    } else if (!base::fsio::is_worker_home(JsValue(base::utf8_lossy::decode(path.native())),
                                           std::string_view(parent))) {
      continue;
    }
    if (auto identity = read_home_identity(path)) {
      out.push_back(std::move(*identity));
    }
  }
  return out;
}

std::expected<agent::PairCfg, std::string> gateway_pair_cfg(const std::filesystem::path& home) {
  const std::filesystem::path file = home / kConfigFile;
  auto bytes = read_text(file);
  if (!bytes) {
    return std::unexpected(fmt::format("{}: {}", file.string(), std::strerror(bytes.error())));
  }
  auto parsed = parse_config(*bytes);
  if (!parsed) {
    return std::unexpected(fmt::format("{} is not JSON this gateway reads", file.string()));
  }
  const JsValue& config = *parsed;
  agent::PairCfg cfg;
  cfg.cloud = truthy_string(config, "cloud").value_or(std::string());
  cfg.session = truthy_string(config, "session");
  if (!cfg.session) {
    cfg.session = truthy_string(config, "workerServiceToken");
  }
  cfg.token = cfg.session;
  if (const JsValue* token = config.prop("workerServiceToken")) {
    if (const auto* text = token->get_if<std::string>()) {
      cfg.worker_service_token = *text;
    }
  }
  cfg.node_id = resolve_orrery_client_node_id(config).value_or(std::string(kLocalNodeId));
  cfg.device_id = truthy_string(config, "deviceId");
  return cfg;
}

}  // namespace local_gateway::satellite::brain_hand::homes
