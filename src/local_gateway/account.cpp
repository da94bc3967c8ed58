#include "local_gateway/account.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "base/fsio.hpp"
#include "base/js/json.hpp"
#include "base/js/string.hpp"
#include "base/safe_file.hpp"
#include "base/utf8_lossy.hpp"
#include "base/v8json.hpp"
#include "local_gateway/config.hpp"

extern char** environ;

namespace local_gateway::account {

namespace {

using base::js::JsArray;
using base::js::JsObject;
using base::js::JsValue;

// Largest integer a JavaScript number holds exactly (Number.MAX_SAFE_INTEGER).
constexpr double kMaxSafeInteger = 9007199254740991.0;
// Cap of the binding file read; a real binding is a few hundred bytes.
constexpr std::size_t kMaxBindingBytes = 1 << 20;

// The member `key` of `config`, or null when `config` is not an object or lacks it.
const JsValue* member(const JsValue& config, std::string_view key) {
  return config.prop(key);
}

// The last non-empty value of `name` in the snapshot (later entries override earlier ones, as
// building an environment object from the pairs would).
std::optional<std::string_view> env_value(const EnvSnapshot& env, std::string_view name) {
  std::optional<std::string_view> found;
  for (const auto& [key, value] : env) {
    if (key == name) {
      found = value.empty() ? std::nullopt : std::optional<std::string_view>(value);
    }
  }
  return found;
}

// A number that is an integer, greater than 0 and at most 2^53 - 1.
bool safe_positive_integer(const JsValue* value) {
  const double* n = value != nullptr ? value->get_if<double>() : nullptr;
  return n != nullptr && std::trunc(*n) == *n && *n > 0 && *n <= kMaxSafeInteger;
}

// The node id held by `value` when it is a string of the node id form.
std::optional<std::string> node_id_of(const JsValue* value) {
  const std::string* text = value != nullptr ? value->get_if<std::string>() : nullptr;
  if (text == nullptr || !is_node_id(*text)) {
    return std::nullopt;
  }
  return *text;
}

// The values of "identities": an object's member values or an array's elements; otherwise none.
std::vector<const JsValue*> identities(const JsValue& config) {
  std::vector<const JsValue*> out;
  const JsValue* all = member(config, "identities");
  if (all == nullptr) {
    return out;
  }
  if (const JsObject* object = all->get_if<JsObject>()) {
    for (const auto& entry : object->entries) {
      out.push_back(&entry.value);
    }
  } else if (const JsArray* array = all->get_if<JsArray>()) {
    for (const auto& element : *array) {
      out.push_back(&element);
    }
  }
  return out;
}

// String(value) trimmed as String.prototype.trim does when the member is JS-truthy; else "".
std::string trimmed_text(const JsValue& document, std::string_view key) {
  const JsValue* value = member(document, key);
  if (value == nullptr || !value->truthy()) {
    return {};
  }
  return std::string(base::js::js_trim(value->to_js_string()));
}

// The trimmed text of a string member when it is non-empty after trimming; else null.
JsValue trimmed_or_null(const JsValue& config, std::string_view key) {
  const JsValue* value = member(config, key);
  const std::string* text = value != nullptr ? value->get_if<std::string>() : nullptr;
  if (text == nullptr) {
    return nullptr;
  }
  const std::string_view trimmed = base::js::js_trim(*text);
  return trimmed.empty() ? JsValue(nullptr) : JsValue(std::string(trimmed));
}

// The member when it is a string; else the binding's text when a binding exists; else null.
JsValue string_or_binding(const JsValue& config,
                          std::string_view key,
                          const std::optional<Binding>& binding,
                          std::string Binding::* field) {
  const JsValue* value = member(config, key);
  if (value != nullptr && value->is<std::string>()) {
    return *value;
  }
  return binding ? JsValue((*binding).*field) : JsValue(nullptr);
}

// The audit project roots of a non-empty "repos" array: its non-empty absolute strings.
std::expected<JsArray, std::string> audit_project_roots(const JsValue& config) {
  JsArray roots;
  const JsValue* repos = member(config, "repos");
  const JsArray* list = repos != nullptr ? repos->get_if<JsArray>() : nullptr;
  if (list == nullptr) {
    return roots;
  }
  for (const JsValue& repo : *list) {
    const std::string* path = repo.get_if<std::string>();
    if (path == nullptr) {
      return std::unexpected(std::string(kPathNotString));
    }
    if (path->starts_with('/')) {
      roots.emplace_back(*path);
    }
  }
  return roots;
}

// The Number() value of ORRERY_MIRROR_INTERVAL_MS unless it is unset, 0 or NaN.
double audit_interval_ms(const EnvSnapshot& env) {
  const auto text = env_value(env, kMirrorIntervalVariable);
  if (!text) {
    return kDefaultAuditIntervalMs;
  }
  const double value = base::js::js_string_to_number(*text);
  return value == 0 || std::isnan(value) ? kDefaultAuditIntervalMs : value;
}

// ORRERY_SESSION_AUDIT_CAPTURE, else a truthy "sessionAudit"."capture", else "metadata".
JsValue session_audit_capture(const JsValue& config, const EnvSnapshot& env) {
  if (const auto text = env_value(env, kAuditCaptureVariable)) {
    return std::string(*text);
  }
  const JsValue* audit = member(config, "sessionAudit");
  if (audit != nullptr && audit->is<JsObject>()) {
    if (auto capture = truthy(audit->prop("capture"))) {
      return std::move(*capture);
    }
  }
  return std::string(kDefaultAuditCapture);
}

}  // namespace

EnvSnapshot process_env() {
  EnvSnapshot out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t eq = text.find('=');
    if (eq != std::string_view::npos) {
      out.emplace_back(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
    }
  }
  return out;
}

bool is_node_id(std::string_view text) {
  if (!text.starts_with(kNodeIdPrefix) || text.size() == kNodeIdPrefix.size()) {
    return false;
  }
  for (const char c : text.substr(kNodeIdPrefix.size())) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
      return false;
    }
  }
  return true;
}

bool is_worker_service_token(std::string_view text) {
  return text.starts_with(kWorkerServiceTokenPrefix);
}

std::expected<JsValue, std::string> read_worker_config(const std::filesystem::path& home) {
  const std::string file = (home / kConfigFile).string();
  auto bytes = config::read_file_text(file);
  if (!bytes) {
    return std::unexpected(std::move(bytes.error()));
  }
  auto parsed = base::v8json::json_parse_value(*bytes);
  if (!parsed) {
    return std::unexpected(fmt::format("{}: {}", file, parsed.error().reason));
  }
  if (!*parsed) {
    return std::unexpected(file + std::string(kNotJson));
  }
  return std::move(**parsed);
}

bool load_saved_binding_version(const std::filesystem::path& home) {
  const auto config = read_worker_config(home);
  return config && config->is<JsObject>() &&
         safe_positive_integer(config->prop("deviceBindingVersion"));
}

std::optional<std::string> resolve_brain_hand_node_id(const JsValue& config) {
  const auto top = node_id_of(member(config, "nodeId"));
  std::vector<std::string> collected;
  for (const JsValue* identity : identities(config)) {
    auto id = node_id_of(identity->is<JsObject>() ? identity->prop("nodeId") : nullptr);
    if (id && std::find(collected.begin(), collected.end(), *id) == collected.end()) {
      collected.push_back(std::move(*id));
    }
  }
  if (!top) {
    return collected.size() == 1 ? std::optional(collected.front()) : std::nullopt;
  }
  for (const auto& id : collected) {
    if (id != *top) {
      return std::nullopt;
    }
  }
  return top;
}

std::optional<std::string> resolve_orrery_client_node_id(const JsValue& config) {
  if (!config.is<JsObject>()) {
    return std::nullopt;
  }
  const auto all = identities(config);
  if (!all.empty() && all.front()->truthy()) {
    const JsValue* first = all.front();
    return node_id_of(first->is<JsObject>() ? first->prop("nodeId") : nullptr);
  }
  return node_id_of(member(config, "nodeId"));
}

std::expected<std::optional<Binding>, std::string> load_enable_bootstrap_binding(
    std::string_view home) {
  if (!home.starts_with('/')) {
    return std::optional<Binding>();
  }
  const std::string file = base::fsio::node_resolve(
      fmt::format("{}/{}/{}", home, kSigningFolder, kBindingFile));
  const auto bytes = base::safe_file::read_guarded(
      file, {.max_bytes = kMaxBindingBytes, .private_only = true});
  if (!bytes) {
    const auto& error = bytes.error();
    if (error.refusal == base::safe_file::ReadRefusal::Unavailable &&
        error.os_error != ENOENT && error.os_error != ENOTDIR) {
      return std::unexpected(fmt::format("{}: {}", file, std::strerror(error.os_error)));
    }
    return std::optional<Binding>();
  }
  const auto parsed = base::v8json::json_parse_value(*bytes);
  if (!parsed || !*parsed) {
    return std::optional<Binding>();
  }
  Binding binding{trimmed_text(**parsed, "workerResourceId"),
                  trimmed_text(**parsed, "workerServiceToken")};
  if (!is_node_id(binding.worker_resource_id) ||
      !is_worker_service_token(binding.worker_service_token)) {
    return std::optional<Binding>();
  }
  return std::optional(std::move(binding));
}

std::expected<void, std::string> persist_enable_bootstrap_binding(std::string_view home,
                                                                  const Binding& binding,
                                                                  std::string_view updated_at) {
  const std::string folder = fmt::format("{}/{}", home, kSigningFolder);
  const std::string file = fmt::format("{}/{}", folder, kBindingFile);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(fmt::format("{}: {}", folder, std::strerror(errno)));
  }
  JsObject document;
  document.set("workerResourceId", binding.worker_resource_id);
  document.set("workerServiceToken", binding.worker_service_token);
  document.set("updatedAt", std::string(updated_at));
  const std::string text = base::js::stringify_pretty(JsValue(std::move(document)), 2) + "\n";
  auto written = base::safe_file::replace(file, text);
  if (!written) {
    return std::unexpected(fmt::format("{}: {}", file, std::strerror(written.error().os_error)));
  }
  return {};
}

std::optional<JsValue> truthy(const JsValue* value) {
  if (value == nullptr || !value->truthy()) {
    return std::nullopt;
  }
  return *value;
}

std::expected<JsValue, std::string> resolve_config_value(std::string_view home,
                                                         const JsValue& config,
                                                         const EnvSnapshot& env,
                                                         const HostNameReader& host_name) {
  if (config.is<std::nullptr_t>()) {
    return std::unexpected(std::string(kNullConfig));
  }
  auto roots = audit_project_roots(config);
  if (!roots) {
    return std::unexpected(std::move(roots.error()));
  }
  const std::string config_dir = base::utf8_lossy::decode(home);
  auto binding = load_enable_bootstrap_binding(config_dir);
  if (!binding) {
    return std::unexpected(std::move(binding.error()));
  }
  JsObject out;
  if (const JsValue* cloud = member(config, "cloud")) {
    out.set("cloud", *cloud);
  }
  JsValue token = truthy(member(config, "session"))
                      .or_else([&] { return truthy(member(config, "workerServiceToken")); })
                      .value_or(JsValue(std::string()));
  out.set("token", token);
  out.set("session", std::move(token));
  out.set("deviceId", truthy(member(config, "deviceId")).value_or(JsValue(nullptr)));
  if (const JsValue* version = member(config, "deviceBindingVersion");
      safe_positive_integer(version)) {
    out.set("deviceBindingVersion", *version);
  }
  const JsValue* bound = member(config, "deviceSessionBound");
  const bool* bound_flag = bound != nullptr ? bound->get_if<bool>() : nullptr;
  out.set("deviceSessionBound", bound_flag != nullptr && *bound_flag);
  if (const JsValue* tenant = member(config, "tenantId")) {
    out.set("tenantId", *tenant);
  }
  out.set("platformAccountId", trimmed_or_null(config, "platformAccountId"));
  out.set("accountEmail", trimmed_or_null(config, "accountEmail"));
  out.set("nodeId", resolve_orrery_client_node_id(config).value_or(std::string(kLocalNodeId)));
  const auto brain_hand = resolve_brain_hand_node_id(config);
  out.set("brainHandNodeId", brain_hand ? JsValue(*brain_hand) : JsValue(nullptr));
  out.set("workerResourceId",
          string_or_binding(config, "workerResourceId", *binding, &Binding::worker_resource_id));
  out.set("workerServiceToken", string_or_binding(config, "workerServiceToken", *binding,
                                                  &Binding::worker_service_token));
  const JsValue* signing = member(config, "deviceSigningStateDir");
  out.set("deviceSigningStateDir",
          signing != nullptr && signing->is<std::string>() ? *signing : JsValue(nullptr));
  out.set("auditCoverage", true);
  out.set("auditIntervalMs", audit_interval_ms(env));
  out.set("auditProjectRoots", std::move(*roots));
  out.set("sessionAuditCapture", session_audit_capture(config, env));
  auto label = truthy(member(config, "deviceName"));
  out.set("deviceLabel", label ? std::move(*label) : JsValue(host_name().value_or(std::string())));
  const JsValue* servers = member(config, "handMcpServers");
  out.set("handMcpServers", servers != nullptr ? *servers : JsValue(nullptr));
  out.set("configDir", config_dir);
  return JsValue(std::move(out));
}

}  // namespace local_gateway::account
