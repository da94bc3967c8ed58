#include "client_access/orrery.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"

namespace client_access::orrery {
namespace {

using nlohmann::json;

std::string trimmed(std::string_view text) {
  return std::string(base::js::trim_unicode(text));
}

client::ClientError config_error(std::string message) {
  return client::make_client_error(kCodeConfig, std::move(message));
}

std::expected<std::string, client::ClientError> required_str(const json& object, const char* key) {
  auto it = object.find(key);
  if (it != object.end() && it->is_string()) {
    std::string value = trimmed(it->get_ref<const std::string&>());
    if (!value.empty()) {
      return value;
    }
  }
  return std::unexpected(config_error(fmt::format("cloud.{} is required", key)));
}

std::optional<std::string> nonblank_string(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) {
    return std::nullopt;
  }
  std::string value = trimmed(it->get_ref<const std::string&>());
  if (value.empty()) {
    return std::nullopt;
  }
  return value;
}

std::expected<std::string, client::ClientError> require_nonempty(const std::string& text,
                                                                 std::string_view name) {
  std::string value = trimmed(text);
  if (value.empty()) {
    return std::unexpected(config_error(fmt::format("{} is required", name)));
  }
  return value;
}

std::expected<std::vector<std::string>, client::ClientError> require_capabilities(
    const std::vector<std::string>& items) {
  std::vector<std::string> out;
  for (const std::string& item : items) {
    std::size_t start = 0;
    while (start <= item.size()) {
      std::size_t comma = item.find(',', start);
      if (comma == std::string::npos) {
        comma = item.size();
      }
      std::string piece = trimmed(std::string_view(item).substr(start, comma - start));
      if (!piece.empty()) {
        out.push_back(std::move(piece));
      }
      start = comma + 1;
    }
  }
  if (out.empty()) {
    return std::unexpected(config_error("capabilities is required"));
  }
  for (const std::string& piece : out) {
    if (piece == "exec") {
      return std::unexpected(client::make_client_error(
          "capabilities_invalid",
          "this stage only supports file capabilities (read/write); exec is not available"));
    }
  }
  return out;
}

// The text as a double-quoted literal with backslash escapes.
std::string quoted_literal(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
    } else {
      out += c;
    }
  }
  return out + "\"";
}

bool truthy_word(const json& value, std::initializer_list<std::string_view> words) {
  if (value.is_boolean()) {
    return value.get<bool>();
  }
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    for (std::string_view w : words) {
      if (s == w) {
        return true;
      }
    }
  }
  return false;
}

std::string state_text(const json& part, const json& flag, std::string_view yes) {
  if (part.is_object()) {
    for (const char* key : {"state", "status"}) {
      auto it = part.find(key);
      if (it != part.end() && it->is_string()) {
        return it->get<std::string>();
      }
    }
  }
  return truthy_word(flag, {"connected", "registered", "true"}) ? std::string(yes) : "unknown";
}

json member_or(const json& object, const char* key, json fallback) {
  if (object.is_object()) {
    auto it = object.find(key);
    if (it != object.end()) {
      return *it;
    }
  }
  return fallback;
}

json empty_projection(std::string reason, std::string text) {
  return json{{"available", false},
              {"configured", false},
              {"connected", false},
              {"registered", false},
              {"reason", std::move(reason)},
              {"text", std::move(text)},
              {"save_implies_connected", false},
              {"save_implies_registered", false}};
}

}  // namespace

JsonResult normalize_cloud(const json& value) {
  if (!value.is_object()) {
    return std::unexpected(config_error("cloud must be an object"));
  }
  for (const char* key : {"token", "secret", "password", "credential", "api_key", "worker_token"}) {
    if (value.contains(key)) {
      return std::unexpected(
          config_error("cloud credentials must use token_ref; plaintext token/secret is refused"));
    }
  }
  auto wire_it = value.find("wire");
  std::string wire = wire_it != value.end() && wire_it->is_string()
                         ? trimmed(wire_it->get_ref<const std::string&>())
                         : std::string(kSupportedWire);
  if (wire != kSupportedWire) {
    return std::unexpected(
        config_error(fmt::format("unsupported cloud wire {}; expected {}", wire, kSupportedWire)));
  }
  json out = json::object();
  out["wire"] = std::string(kSupportedWire);
  for (const char* key : {"base_url", "tenant_id", "token_ref", "device_name"}) {
    auto v = required_str(value, key);
    if (!v) {
      return std::unexpected(v.error());
    }
    out[key] = *v;
  }
  if (auto node = nonblank_string(value, "worker_node_id")) {
    if (!node->starts_with("wn_")) {
      return std::unexpected(config_error("cloud.worker_node_id must be a server-issued wn_ id"));
    }
    out["worker_node_id"] = *node;
  }
  if (auto it = value.find("worker_token_ref"); it != value.end()) {
    std::string ref = it->is_string() ? trimmed(it->get_ref<const std::string&>()) : "";
    if (ref.empty()) {
      return std::unexpected(config_error("cloud.worker_token_ref must be a non-empty reference"));
    }
    if (!ref.starts_with("env:") && !ref.starts_with("file:")) {
      return std::unexpected(
          config_error("Cloud worker_token_ref must be an env: or file: reference"));
    }
    out["worker_token_ref"] = ref;
  }
  if (auto id = nonblank_string(value, "worker_connection_id")) {
    out["worker_connection_id"] = *id;
  }
  return out;
}

JsonResult cloud_config_with_worker(const std::string& base_url,
                                    const std::string& tenant_id,
                                    const std::string& token_ref,
                                    const std::string& device_name,
                                    const std::optional<std::string>& wire,
                                    const std::optional<std::string>& worker_node_id,
                                    const std::optional<std::string>& worker_token_ref,
                                    const std::optional<std::string>& worker_connection_id) {
  json input = {{"base_url", base_url},
                {"tenant_id", tenant_id},
                {"token_ref", token_ref},
                {"device_name", device_name}};
  if (wire) {
    input["wire"] = *wire;
  }
  auto cloud = normalize_cloud(input);
  if (!cloud) {
    return cloud;
  }
  const std::pair<const char*, const std::optional<std::string>*> workers[] = {
      {"worker_connection_id", &worker_connection_id},
      {"worker_node_id", &worker_node_id},
      {"worker_token_ref", &worker_token_ref}};
  for (const auto& [key, given] : workers) {
    if (*given) {
      std::string value = trimmed(**given);
      if (!value.empty()) {
        (*cloud)[key] = value;
      }
    }
  }
  return normalize_cloud(*cloud);
}

bool is_secret_key(std::string_view key) {
  std::string lower(key);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  if (lower.size() >= 4 && lower.ends_with("_ref")) {
    return false;
  }
  for (std::string_view name :
       {"token", "secret", "api_key", "password", "credential", "authorization"}) {
    if (lower == name) {
      return true;
    }
  }
  return false;
}

bool has_secret_key(const json& value) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (is_secret_key(it.key()) || has_secret_key(it.value())) {
        return true;
      }
    }
  } else if (value.is_array()) {
    for (const json& element : value) {
      if (has_secret_key(element)) {
        return true;
      }
    }
  }
  return false;
}

json redact_secrets(const json& value) {
  if (value.is_object()) {
    json out = json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!is_secret_key(it.key())) {
        out[it.key()] = redact_secrets(it.value());
      }
    }
    return out;
  }
  if (value.is_array()) {
    json out = json::array();
    for (const json& element : value) {
      out.push_back(redact_secrets(element));
    }
    return out;
  }
  return value;
}

JsonResult lease_create_body(const std::string& hand_device_id,
                             const std::string& workspace_root,
                             const std::vector<std::string>& capabilities) {
  auto device = require_nonempty(hand_device_id, "hand_device_id");
  if (!device) {
    return std::unexpected(device.error());
  }
  auto root = require_nonempty(workspace_root, "workspace_root");
  if (!root) {
    return std::unexpected(root.error());
  }
  auto caps = require_capabilities(capabilities);
  if (!caps) {
    return std::unexpected(caps.error());
  }
  return json{{"capabilities", *caps}, {"hand_device_id", *device}, {"workspace_root", *root}};
}

JsonResult lease_admit_body(const std::string& role,
                            const std::string& lease_id,
                            const std::string& secret_ref,
                            const std::string& workspace_root,
                            const std::vector<std::string>& capabilities) {
  json body = json::object();
  const std::pair<const char*, const std::string*> texts[] = {{"role", &role},
                                                              {"lease_id", &lease_id},
                                                              {"secret_ref", &secret_ref},
                                                              {"workspace_root", &workspace_root}};
  for (const auto& [name, text] : texts) {
    auto v = require_nonempty(*text, name);
    if (!v) {
      return std::unexpected(v.error());
    }
    body[name] = *v;
  }
  auto caps = require_capabilities(capabilities);
  if (!caps) {
    return std::unexpected(caps.error());
  }
  const std::string ref = body["secret_ref"].get<std::string>();
  const bool all_hex = ref.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
  if (ref.find(':') == std::string::npos && ref.size() >= 24 && all_hex) {
    return std::unexpected(
        config_error("admit requires secret_ref (a saved reference), not the lease secret itself"));
  }
  body["capabilities"] = *caps;
  return body;
}

JsonResult file_call_body(const std::string& lease_id,
                          const std::string& tool,
                          const std::string& path,
                          const std::optional<std::string>& content) {
  std::string lease = trimmed(lease_id);
  if (lease.empty()) {
    return std::unexpected(client::make_client_error(
        "lease_required",
        "lease_id is required; 未选择许可或目标不可用时不会回退到本机文件操作。"));
  }
  std::string name = trimmed(tool);
  if (name != "read_file" && name != "write_file" && name != "list_dir") {
    return std::unexpected(client::make_client_error(
        "unsupported_tool",
        fmt::format("tool {} is not a this-stage file tool; only {} (not exec, not local fallback)",
                    quoted_literal(name), "list_dir/read_file/write_file")));
  }
  auto file = require_nonempty(path, "path");
  if (!file) {
    return std::unexpected(file.error());
  }
  if (name == "write_file" && !content) {
    return std::unexpected(client::make_client_error(
        "content_required", "write_file requires content; not falling back to local files"));
  }
  json body = {{"lease_id", lease}, {"path", *file}, {"tool", name}};
  if (content) {
    body["content"] = *content;
  }
  return body;
}

json annotate_lease_create(json answer, bool had_secret) {
  if (!answer.is_object()) {
    return answer;
  }
  const auto nonblank = [](const json* v) {
    return v != nullptr && v->is_string() && !trimmed(v->get_ref<const std::string&>()).empty();
  };
  const json* top = answer.contains("secret_ref") ? &answer["secret_ref"] : nullptr;
  const json* nested = nullptr;
  if (auto lease = answer.find("lease"); lease != answer.end() && lease->is_object()) {
    if (auto ref = lease->find("secret_ref"); ref != lease->end()) {
      nested = &*ref;
    }
  }
  if (nonblank(top) || nonblank(nested) || had_secret) {
    if (!answer.contains("out_of_band")) {
      answer["out_of_band"] = std::string(kOutOfBandNote);
    }
    answer["hand_received_secret"] = false;
  }
  return answer;
}

json project_remote_status(const json* status,
                           const client::ClientError* error,
                           bool backend_connected) {
  if (!backend_connected) {
    return empty_projection("backend_unconnected", "后台未连接");
  }
  if (error != nullptr) {
    json out =
        error->status == 404
            ? empty_projection("status_unavailable", "后台尚未提供设备协作状态")
            : empty_projection(error->code, fmt::format("未读取到设备协作状态 ({})", error->code));
    out["last_error"] = error->display();
    return out;
  }
  if (status == nullptr) {
    return empty_projection("status_unavailable", "未读取到设备协作状态");
  }
  const bool configured =
      truthy_word(member_or(*status, "configured", nullptr), {"registered", "connected", "true"});
  const json connection = member_or(*status, "connection", nullptr);
  const json registration = member_or(*status, "registration", nullptr);
  const std::string connection_state = state_text(connection, connection, "connected");
  const std::string registration_state =
      state_text(registration, member_or(registration, "registered", nullptr), "registered");
  const bool connected = connection_state == "connected";
  const bool registered = registration_state == "registered";
  const json device = member_or(registration, "device_id", nullptr);
  const std::string device_id = device.is_string() ? device.get<std::string>() : "";
  const json last_error = member_or(*status, "last_error", nullptr);
  std::string text = configured ? "已保存配置" : "未配置";
  text += " · 连接:" + connection_state + " · 登记:" + registration_state;
  if (!device_id.empty()) {
    text += " · device " + device_id;
  }
  const bool has_error =
      !(last_error.is_null() || last_error == json(false) || last_error == json(""));
  if (has_error) {
    text += " · 有 last_error";
  }
  return json{{"available", connected && registered},
              {"configured", configured},
              {"connected", connected},
              {"registered", registered},
              {"connection_state", connection_state},
              {"registration_state", registration_state},
              {"device_id", device_id},
              {"leases", member_or(*status, "leases", json::array())},
              {"capabilities", member_or(*status, "capabilities", json::array())},
              {"last_error", last_error},
              {"reason", connected ? json(nullptr) : json(connection_state)},
              {"text", text},
              {"save_implies_connected", false},
              {"save_implies_registered", false}};
}

}  // namespace client_access::orrery
