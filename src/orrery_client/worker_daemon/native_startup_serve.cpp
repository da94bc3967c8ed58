#include "orrery_client/worker_daemon/native_startup_serve.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "base/js/string.hpp"
#include "orrery_cli/http/http.hpp"
#include "orrery_client/worker_daemon/lanes/pool.hpp"
#include "orrery_client/worker_daemon/native_startup.hpp"
#include "orrery_client/worker_daemon/lifecycle/receipts.hpp"
#include "orrery_client/worker_daemon/lifecycle/values.hpp"

namespace orrery_client::worker_daemon::native_startup {

namespace {

using base::js::JsObject;
using base::js::JsValue;

constexpr std::string_view kLaneVariables[] = {
    "ORRERY_WORKER_LANES",
    "ORRERY_WORKER_LANE_MIN",
    "ORRERY_WORKER_LANE_NORMAL",
    "ORRERY_WORKER_LANE_DEVICE_RESOURCE_MAX",
    "ORRERY_WORKER_LANE_PROVIDER_ENTITLEMENT_MAX",
    "ORRERY_WORKER_LANE_STEP",
};
constexpr std::string_view kProbeIntervalVariable = "ORRERY_API_PROVIDER_PROBE_INTERVAL_MS";
constexpr std::string_view kExcludedCredentialEnvs[] = {"ZEVEV_API_KEY", "ZEVEV_FABLE_API_KEY",
                                                        "CLAUDE_CODE_OAUTH_TOKEN"};
// The keychain item of a stored Claude Code API key, excluded from the API health probe.
constexpr std::string_view kExcludedKeychainItem = "Claude Code-api-key-1";
constexpr std::string_view kVaultPrefix = "VudoruDada:";
constexpr std::string_view kControlUnavailable =
    "the devazuziv control command is not available in this build";
constexpr double kTargetUtilization = 0.75;
constexpr double kScaleUpQueueAge = 60000;
constexpr double kScaleDownIdleWindow = 600000;
constexpr double kCooldown = 120000;
constexpr double kProbeCeiling = 86400000;

std::optional<std::string> trimmed_string(const JsValue* value) {
  const std::string* s = value != nullptr ? value->get_if<std::string>() : nullptr;
  return s != nullptr ? std::optional(std::string(base::js::js_trim(*s))) : std::nullopt;
}

// A lane variable: set, non-empty, an optional sign then digits only, within int64, not negative.
std::optional<std::int64_t> lane_variable(const orrery_cli::Env& env, std::string_view name) {
  auto text = env.var_non_empty(name);
  if (!text) {
    return std::nullopt;
  }
  std::string_view digits = *text;
  bool negative = false;
  if (digits.starts_with('+') || digits.starts_with('-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  if (negative && value != 0) {
    return std::nullopt;
  }
  return value;
}

bool whole_positive(const JsValue* value) {
  const double* d = value != nullptr ? value->get_if<double>() : nullptr;
  return d != nullptr && std::isfinite(*d) && *d > 0 && std::trunc(*d) == *d;
}

std::optional<std::int64_t> entitlement_of(const JsValue& connection) {
  for (const JsValue* candidate :
       {connection.prop("maxConcurrentExecutions"),
        lifecycle::member(connection.prop("capabilities"), "maxSessions"),
        connection.prop("maxSessions")}) {
    if (whole_positive(candidate)) {
      return static_cast<std::int64_t>(*candidate->get_if<double>());
    }
  }
  return std::nullopt;
}

bool sha256_version(const std::string& text) {
  if (text.size() != 71 || !text.starts_with("sha256:")) {
    return false;
  }
  return std::all_of(text.begin() + 7, text.end(), [](unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
}

// The API health cadence: none when the probe is off; an error sentence for a bad setting.
std::expected<std::optional<double>, std::string> api_health_cadence(const orrery_cli::Env& env,
                                                                     const JsValue& connection) {
  if (!connection.is<JsObject>()) {
    return std::nullopt;
  }
  const auto is = [&](std::string_view key, std::string_view text) {
    const JsValue* v = connection.prop(key);
    return v != nullptr && v->is<std::string>() && *v->get_if<std::string>() == text;
  };
  const JsValue* key = connection.prop("providerKey");
  const bool api =
      is("executor", "apikey") || is("transport", "api") || (key != nullptr && key->truthy());
  const JsValue* ref = connection.prop("credentialRef");
  std::optional<std::string> env_name;
  if (const JsValue* name = lifecycle::member(ref, "envName"); name != nullptr && name->truthy()) {
    env_name = name->to_js_string();
  } else if (ref != nullptr && ref->is<std::string>() &&
             ref->get_if<std::string>()->starts_with(kVaultPrefix)) {
    env_name = ref->get_if<std::string>()->substr(kVaultPrefix.size());
  }
  std::optional<std::string> keychain;
  for (const JsValue* candidate :
       {lifecycle::member(ref, "keychainName"), connection.prop("keychainName")}) {
    if (candidate != nullptr && candidate->truthy()) {
      keychain = candidate->to_js_string();
      break;
    }
  }
  const bool excluded =
      (env_name && std::find(std::begin(kExcludedCredentialEnvs), std::end(kExcludedCredentialEnvs),
                             *env_name) != std::end(kExcludedCredentialEnvs)) ||
      keychain == kExcludedKeychainItem;
  if (is("executor", "local") || is("transport", "cli") || excluded || !api) {
    return std::nullopt;
  }
  const double floor = is("executor", "apikey") && is("provider", "kimi") ? 120000 : 35000;
  auto setting = env.var_non_empty(kProbeIntervalVariable);
  if (!setting) {
    return std::max(floor, 300000.0);
  }
  const double value = base::js::js_string_to_number(*setting);
  if (!std::isfinite(value) || std::trunc(value) != value ||
      std::fabs(value) > 9007199254740991.0 || value > kProbeCeiling || value < floor) {
    return std::unexpected(fmt::format("{} must be an integer millisecond cadence in {}..86400000",
                                       kProbeIntervalVariable, floor));
  }
  return value;
}

JsValue record(std::string_view reason, std::string_view message) {
  JsObject out;
  out.set("reason", reason);
  out.set("message", message);
  return JsValue(std::move(out));
}

bool loopback_cloud(std::string_view cloud) {
  const auto scheme = cloud.find("://");
  std::string_view rest = scheme == std::string_view::npos ? cloud : cloud.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
    rest = rest.substr(at + 1);
  }
  std::string_view host = rest;
  if (host.starts_with('[')) {
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  return host == "[::1]" || host == "::1" || host == "localhost" || host.starts_with("127.");
}

}  // namespace

std::expected<double, std::string> validate_quota(const JsValue& quota, const StartupFacts& facts) {
  const auto provider = trimmed_string(facts.provider_connection.prop("providerId"));
  if (!provider || provider->empty()) {
    return std::unexpected(std::string("quota provider is required"));
  }
  const std::string kind = facts.mode == "apikey" ? "api_resource" : "cli_resource";
  const JsValue* version = quota.prop("version");
  const auto version_text = trimmed_string(version);
  const bool version_ok = version_text && sha256_version(*version_text);
  const JsValue* source = quota.prop("source");
  const auto scope = trimmed_string(lifecycle::member(source, "scope"));
  std::string key;
  if (scope == "kind") {
    key = kind;
  } else if (scope == "worker") {
    key = facts.node_id;
  } else if (scope == "provider") {
    key = *provider;
  } else {
    return std::unexpected(std::string("Authority resource quota has no exact source scope"));
  }
  const auto string_is = [](const JsValue* value, std::string_view text) {
    return value != nullptr && value->is<std::string>() && *value->get_if<std::string>() == text;
  };
  const JsValue* desired = quota.prop("desiredMaxSessions");
  const JsValue* source_version = lifecycle::member(source, "version");
  const JsValue* built_in = lifecycle::member(source, "builtIn");
  const JsValue* restart = quota.prop("restartRequired");
  const auto state = trimmed_string(quota.prop("applicationState"));
  const bool matches = string_is(quota.prop("workerNodeId"), facts.node_id) &&
                       string_is(quota.prop("policyVersion"), kQuotaPolicyVersion) &&
                       string_is(quota.prop("provider"), *provider) &&
                       string_is(quota.prop("kind"), kind) && whole_positive(desired) &&
                       *desired->get_if<double>() <= 20 && version_ok &&
                       ((source_version == nullptr) == (version == nullptr)) &&
                       (source_version == nullptr || source_version->eq(*version)) &&
                       string_is(lifecycle::member(source, "key"), key) &&
                       !(scope == "worker" && built_in != nullptr && built_in->is<bool>() &&
                         *built_in->get_if<bool>()) &&
                       restart != nullptr && restart->is<bool>() && *restart->get_if<bool>() &&
                       (state == "applied" || state == "pending_restart");
  if (!matches) {
    return std::unexpected(std::string(kQuotaMismatch));
  }
  return *desired->get_if<double>();
}

std::expected<JsValue, std::string> serve(const orrery_cli::Env& env,
                                          std::string_view /*home*/,
                                          const JsValue& config,
                                          StartupFacts facts) {
  std::map<std::string_view, std::int64_t> lane_vars;
  for (const std::string_view name : kLaneVariables) {
    if (auto value = lane_variable(env, name)) {
      lane_vars[name] = *value;
    }
  }
  const auto lane_var = [&](std::string_view name) -> std::optional<std::int64_t> {
    const auto it = lane_vars.find(name);
    return it == lane_vars.end() ? std::nullopt : std::optional(it->second);
  };
  lanes::Policy policy;
  policy.provider_entitlement_max = lane_var("ORRERY_WORKER_LANE_PROVIDER_ENTITLEMENT_MAX");
  if (!policy.provider_entitlement_max) {
    policy.provider_entitlement_max = entitlement_of(facts.provider_connection);
  }
  policy.device_resource_max = lane_var("ORRERY_WORKER_LANE_DEVICE_RESOURCE_MAX");
  const auto step = lane_var("ORRERY_WORKER_LANE_STEP");
  policy.scale_step = step ? std::max<std::int64_t>(*step, 1) : 2;
  policy.target_utilization = kTargetUtilization;
  policy.scale_up_queue_age = kScaleUpQueueAge;
  policy.scale_down_idle_window = kScaleDownIdleWindow;
  policy.cooldown = kCooldown;

  const std::string quota_url =
      fmt::format("{}/api/worker-nodes/{}/resource-quota", facts.cloud, facts.node_id);
  std::optional<JsValue> quota;
  auto fetched = orrery_cli::http::get_json(quota_url, facts.credential);
  if (fetched) {
    quota = std::move(*fetched);
  } else if (fetched.error().status == 404) {
    fmt::print(stderr, "{}\n", kNoQuotaAssignment);
  } else {
    return std::unexpected(fmt::format("Authority resource quota: {}", fetched.error().display()));
  }
  std::optional<std::int64_t> quota_sessions;
  if (quota) {
    auto accepted = validate_quota(*quota, facts);
    if (!accepted) {
      return std::unexpected(accepted.error());
    }
    quota_sessions = static_cast<std::int64_t>(*accepted);
  }
  if (quota_sessions) {
    const std::int64_t d = *quota_sessions;
    policy.min_capacity = policy.normal_capacity = policy.max_capacity = d;
    policy.provider_entitlement_max = d;
    if (facts.mode == "apikey") {
      policy.device_resource_max = d;
    }
  } else {
    std::int64_t min_base = 4;
    std::int64_t max_base = 8;
    if (const auto lanes = lane_var("ORRERY_WORKER_LANES")) {
      if (*lanes == 0) {
        min_base = max_base = 1;
        policy.device_resource_max = policy.provider_entitlement_max = 1;
      } else {
        max_base = *lanes;
        if (facts.mode == "apikey") {
          policy.device_resource_max = policy.provider_entitlement_max = *lanes;
        }
      }
    }
    const auto min = lane_var("ORRERY_WORKER_LANE_MIN");
    policy.min_capacity = min ? std::max<std::int64_t>(*min, 1) : min_base;
    policy.max_capacity = std::max(policy.min_capacity, max_base);
    const auto normal = lane_var("ORRERY_WORKER_LANE_NORMAL");
    policy.normal_capacity =
        normal ? std::min(policy.max_capacity, std::max(*normal, policy.min_capacity))
               : std::min(policy.max_capacity, min_base);
  }
  const lanes::Bounds bounds = lanes::effective_max(policy);
  const std::int64_t desired = lanes::starting_size(policy, bounds);

  if (quota) {
    std::optional<std::string> failure;
    const JsValue* version = quota->prop("version");
    const JsValue* max_sessions = quota->prop("desiredMaxSessions");
    if (version == nullptr) {
      failure = "quota version is required";
    } else if (max_sessions == nullptr || !max_sessions->is<double>()) {
      failure = "quota desiredMaxSessions is required";
    } else if (desired < 1 || static_cast<double>(desired) > *max_sessions->get_if<double>()) {
      failure = "device lane result is not bounded by the Authority resource quota";
    } else {
      JsObject applied;
      applied.set("version", *version);
      applied.set("desiredMaxSessions", *max_sessions);
      applied.set("effectiveMaxSessions", desired);
      applied.set("applicationState", "applied");
      JsObject report;
      report.set("maxSessions", desired);
      report.set("resourceQuotaApplied", JsValue(std::move(applied)));
      auto posted = orrery_cli::http::post_json_with_headers(
          fmt::format("{}/api/worker-nodes/{}/profile", facts.cloud, facts.node_id),
          JsValue(std::move(report)), facts.credential,
          {{"Idempotency-Key", fmt::format("resource-quota:{}:{}:{}", facts.node_id,
                                           version->to_js_string(), desired)}});
      if (!posted) {
        failure = posted.error().display();
      }
    }
    if (failure) {
      fmt::print(stderr, "[worker] Authority resource quota apply receipt failed: {}\n", *failure);
    }
  }
  auto cadence = api_health_cadence(env, facts.provider_connection);
  if (!cadence) {
    return std::unexpected(cadence.error());
  }
  const JsValue* status = facts.provider_lifecycle.prop("status");
  const bool degraded = status != nullptr && status->is<std::string>() &&
                        *status->get_if<std::string>() == "degraded";
  const bool unverified = !degraded && !facts.enable_pre_authority &&
                          !lifecycle::signed_ready_receipt(&facts.provider_lifecycle);
  fmt::print(stderr, "[worker] native devazuziv unavailable: {}\n", kControlUnavailable);
  fmt::print(stderr, "[worker] native startup for {} · connection={} · provider={} · lanes={}\n",
             facts.node_id, facts.connection_id, facts.mode, desired);
  std::fflush(stderr);

  JsObject policy_doc;
  policy_doc.set("minCapacity", policy.min_capacity);
  policy_doc.set("normalCapacity", policy.normal_capacity);
  policy_doc.set("maxCapacity", policy.max_capacity);
  policy_doc.set("scaleStep", policy.scale_step);
  policy_doc.set("targetUtilization", kTargetUtilization);
  policy_doc.set("scaleUpQueueAge", kScaleUpQueueAge);
  policy_doc.set("scaleDownIdleWindow", kScaleDownIdleWindow);
  policy_doc.set("cooldown", kCooldown);
  policy_doc.set("providerEntitlementMax", policy.provider_entitlement_max
                                               ? JsValue(*policy.provider_entitlement_max)
                                               : JsValue(nullptr));
  policy_doc.set("deviceResourceMax", policy.device_resource_max
                                          ? JsValue(*policy.device_resource_max)
                                          : JsValue(nullptr));
  JsObject lanes_doc;
  lanes_doc.set("policy", JsValue(std::move(policy_doc)));
  lanes_doc.set("desired", desired);
  std::string device_name;
  if (auto configured = trimmed_string(config.prop("deviceName"));
      configured && !configured->empty()) {
    device_name = *configured;
  } else {
    device_name = env.host_name;
  }
  JsObject doc;
  doc.set("schema", kStartupSchema);
  doc.set("cloud", facts.cloud);
  doc.set("nodeId", facts.node_id);
  doc.set("mode", facts.mode);
  doc.set("dedicatedClaudePersonal", false);
  doc.set("claudePersonal", nullptr);
  doc.set("dedicatedCodexPersonal", facts.codex_personal.has_value());
  doc.set("codexPersonal", facts.codex_personal ? *facts.codex_personal : JsValue(nullptr));
  doc.set("opts", std::move(facts.opts));
  doc.set("resolvedRuntime", std::move(facts.resolved_runtime));
  doc.set("providerConnection", facts.provider_connection);
  doc.set("providerLifecycle", facts.provider_lifecycle);
  doc.set("enablePreAuthority", facts.enable_pre_authority);
  doc.set("providerDegraded",
          degraded ? record("provider_temporarily_unavailable", "configured connection is degraded")
                   : JsValue(nullptr));
  doc.set("providerUnverified", unverified
                                    ? record("provider_authority_receipt_required",
                                             "a current Device-bound Authority receipt is required")
                                    : JsValue(nullptr));
  doc.set("env", std::move(facts.env));
  doc.set("lanes", JsValue(std::move(lanes_doc)));
  doc.set("heartbeatDeviceName", device_name);
  doc.set("hbModel", facts.hb_model ? JsValue(*facts.hb_model) : JsValue(nullptr));
  doc.set("brainRegionGate", !loopback_cloud(facts.cloud));
  doc.set("apiHealthProbe", cadence->has_value());
  doc.set("apiHealthIntervalMs", *cadence ? JsValue(**cadence) : JsValue(nullptr));
  return JsValue(std::move(doc));
}

}  // namespace orrery_client::worker_daemon::native_startup
