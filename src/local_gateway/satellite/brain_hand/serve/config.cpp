#include "local_gateway/satellite/brain_hand/serve/config.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <span>
#include <thread>

#include <fmt/format.h>

#include "base/js/json.hpp"
#include "base/js/string.hpp"
#include "base/js/utf8.hpp"
#include "base/time.hpp"
#include "base/utf8_lossy.hpp"
#include "local_gateway/account.hpp"
#include "local_gateway/satellite/brain_hand/store.hpp"
#include "local_runtime/share_files.hpp"

namespace local_gateway::satellite::brain_hand::serve::config {

namespace {

namespace fs = std::filesystem;
using base::js::JsArray;
using base::js::JsObject;
using base::js::JsValue;

using Getter = std::function<std::optional<std::string>(std::string_view)>;

const JsValue* member(const JsValue& doc, std::string_view key) {
  const JsObject* object = doc.get_if<JsObject>();
  return object == nullptr ? nullptr : object->get(key);
}

bool is_single_glob(const JsValue* value) {
  const JsArray* array = value == nullptr ? nullptr : value->get_if<JsArray>();
  return array != nullptr && array->size() == 1 && (*array)[0].is<std::string>() &&
         *(*array)[0].get_if<std::string>() == "**";
}

bool is_empty_array(const JsValue* value) {
  const JsArray* array = value == nullptr ? nullptr : value->get_if<JsArray>();
  return array != nullptr && array->empty();
}

bool nullish(const JsValue* value) {
  return value == nullptr || value->is<base::js::JsUndefined>() || value->is<std::nullptr_t>();
}

}  // namespace

// ---- environment ----

ServeEnv ServeEnv::live(fs::path state_dir, LogSink log) {
  ServeEnv env;
  env.state_dir = std::move(state_dir);
  env.log = std::move(log);
  env.clock = &base::system_clock();
  env.random = &base::system_random();
  env.sleep_ms = [](double ms) {
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<std::int64_t>(ms * 1000)));
  };
  env.instance_id = env.new_uuid();
  env.pid = ::getpid();
  env.lock_grace_ms = lock_grace_setting(process_env);
  env.tmpdir = os_tmpdir(process_env);
  const auto image = process_env(kContainerImageVar);
  env.in_container = image && !image->empty();
  return env;
}

double ServeEnv::clock_ms() const {
  return static_cast<double>(base::now_ms_signed(*clock));
}

std::uint64_t ServeEnv::monotonic_ns() const {
  return base::now_ns(*clock);
}

std::string ServeEnv::new_uuid() const {
  return base::uuid_v4(*random);
}

std::string ServeEnv::random_bytes(std::size_t count) const {
  std::string out(count, '\0');
  if (count > 0) {
    (void)random->fill(std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size()));
  }
  return out;
}

std::optional<std::string> ServeEnv::brbase_port() const {
  auto value = process_env(kBrbasePortVar);
  if (value && !base::js::is_valid_utf8(*value)) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::string> process_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

std::optional<double> number_setting(const std::optional<std::string>& value, bool positive) {
  if (!value || !base::js::is_valid_utf8(*value)) {
    return std::nullopt;
  }
  const double n = base::js::js_string_to_number(*value);
  if (!std::isfinite(n) || (positive ? !(n > 0) : !(n >= 0))) {
    return std::nullopt;
  }
  return std::floor(n);
}

std::optional<double> env_number(std::string_view name, bool positive) {
  return number_setting(process_env(name), positive);
}

ServeSettings read_settings(const Getter& get) {
  ServeSettings s;
  s.serve_concurrency =
      number_setting(get(kServeConcurrencyVar), true).value_or(kDefaultServeConcurrency);
  const double calls =
      number_setting(get(kCallConcurrencyVar), true).value_or(kDefaultCallConcurrency);
  s.call_concurrency = std::clamp(calls, 1.0, kMaxCallConcurrency);
  s.claim_admission_ms =
      number_setting(get(kClaimAdmissionVar), true).value_or(kDefaultClaimAdmissionMs);
  s.exec_drain_ms = number_setting(get(kExecDrainVar), false).value_or(kDefaultExecDrainMs);
  s.worker_home = get(kWorkerHomeVar);
  std::optional<std::string> dir = get(kPresenceDirVar);
  if (dir) {
    const std::string_view t = base::js::js_trim(*dir);
    dir = t.empty() ? std::nullopt : std::optional<std::string>(std::string(t));
  }
  if (dir) {
    s.presence_dir = fs::path(*dir);
  } else if (auto home = get("HOME"); home && !home->empty()) {
    s.presence_dir = fs::path(*home) / kOrreryDirName / kPresenceDirName;
  }
  return s;
}

double lock_grace_setting(const Getter& get) {
  return number_setting(get(kLockGraceVar), false).value_or(kDefaultLockGraceMs);
}

std::string os_tmpdir(const Getter& get) {
  for (std::string_view name : {"TMPDIR", "TMP", "TEMP"}) {
    auto value = get(name);
    if (value && !value->empty()) {
      if (value->size() > 1 && value->back() == '/') {
        value->pop_back();
      }
      return *value;
    }
  }
  return std::string(kDefaultTmpdir);
}

// ---- configuration ----

std::expected<ServeCfg, std::string> ServeCfg::read(const fs::path& home) {
  const fs::path path = home / kConfigFileName;
  auto bytes = local_runtime::share_files::read_file(path);
  if (!bytes) {
    return std::unexpected(fmt::format("{}: {}", path.string(), bytes.error().message));
  }
  const std::string text = base::utf8_lossy::decode(*bytes);
  auto document = base::js::parse(text);
  if (!document) {
    return std::unexpected(fmt::format("{}: {}", path.string(), document.error().message));
  }
  // The node id follows the Worker-home identity rules over the same document.
  auto node_id = local_gateway::account::resolve_brain_hand_node_id(*document);
  return from_document(base::utf8_lossy::decode(home.string()), *document, std::move(node_id));
}

ServeCfg ServeCfg::from_document(std::string home,
                                 const JsValue& document,
                                 std::optional<std::string> node_id) {
  ServeCfg cfg;
  cfg.home = std::move(home);
  cfg.node_id = std::move(node_id);
  const JsValue* session = member(document, "session");
  const JsValue* token = member(document, "workerServiceToken");
  if (session != nullptr && session->truthy()) {
    cfg.session = *session;
    cfg.has_session = true;
  } else if (token != nullptr && token->truthy()) {
    cfg.session = *token;
  }
  if (const JsValue* cloud = member(document, "cloud")) {
    cfg.cloud = *cloud;
  }
  if (const JsValue* device = member(document, "deviceId"); device != nullptr && device->truthy()) {
    cfg.device_id = *device;
  }
  if (const JsValue* tenant = member(document, "tenantId")) {
    cfg.tenant_id = *tenant;
  }
  if (const JsValue* dir = member(document, "deviceSigningStateDir");
      dir != nullptr && dir->is<std::string>()) {
    cfg.signing_state_dir = *dir->get_if<std::string>();
  }
  return cfg;
}

ServeCfg ServeCfg::with_live_session(const std::optional<std::string>& rotated) const {
  ServeCfg copy = *this;
  if (rotated) {
    copy.session = JsValue(*rotated);
    copy.has_session = true;
  }
  return copy;
}

// ---- scope rules ----

std::string trimmed(const std::optional<JsValue>& value) {
  if (!value || !value->truthy()) {
    return {};
  }
  const std::string text = value->to_js_string();
  return base::js::without_lone_surrogates(base::js::js_trim(text));
}

std::optional<std::string> cloud_scope(std::string_view text) {
  const std::string_view t = base::js::js_trim(text);
  if (t.empty()) {
    return std::nullopt;
  }
  if (auto origin = store::normalize_brain_hand_cloud_origin(t, "scope")) {
    return std::move(*origin);
  }
  std::string_view rest = t;
  while (!rest.empty() && rest.back() == '/') {
    rest.remove_suffix(1);
  }
  return std::string(rest);
}

std::optional<std::string> cloud_scope_of(const std::optional<JsValue>& value) {
  if (!value || !value->truthy()) {
    return std::nullopt;
  }
  return cloud_scope(value->to_js_string());
}

std::optional<std::string> lease_outside_serve_scope(const JsValue& lease, const ServeCfg& cfg) {
  const auto serve = cloud_scope_of(cfg.cloud);
  if (!serve) {
    return std::nullopt;
  }
  const JsValue* cloud = member(lease, "cloud");
  std::optional<JsValue> lease_cloud;
  if (cloud != nullptr && !cloud->is<base::js::JsUndefined>()) {
    lease_cloud = *cloud;
  }
  auto scope = cloud_scope_of(lease_cloud);
  if (!scope || *scope == *serve) {
    return std::nullopt;
  }
  return scope;
}

std::expected<std::optional<JsValue>, std::string> device_named(
    const std::optional<JsValue>& listing, std::string_view name) {
  if (!listing || !listing->is<JsObject>()) {
    return std::optional<JsValue>();
  }
  const JsValue* devices = listing->get_if<JsObject>()->get("devices");
  if (devices == nullptr || !devices->truthy()) {
    return std::optional<JsValue>();
  }
  const JsArray* entries = devices->get_if<JsArray>();
  if (entries == nullptr) {
    return std::unexpected(std::string(kTypeError));
  }
  for (const JsValue& entry : *entries) {
    if (nullish(&entry)) {
      return std::unexpected(std::string(kTypeError));
    }
    const JsValue* entry_name = entry.prop("name");
    if (entry.is<JsObject>() && entry_name != nullptr && entry_name->is<std::string>() &&
        *entry_name->get_if<std::string>() == name) {
      return std::optional<JsValue>(entry);
    }
  }
  return std::optional<JsValue>();
}

bool is_workspace_root_scope(const JsValue& scope) {
  const JsObject* object = scope.get_if<JsObject>();
  if (object == nullptr) {
    return false;
  }
  if (!is_single_glob(object->get("read"))) {
    return false;
  }
  const JsValue* deny = object->get("deny");
  if (!nullish(deny) && !is_empty_array(deny)) {
    return false;
  }
  const JsValue* write = scope.prop("write");
  return nullish(write) || is_empty_array(write) || is_single_glob(write);
}

}  // namespace local_gateway::satellite::brain_hand::serve::config
