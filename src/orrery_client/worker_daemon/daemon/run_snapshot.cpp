// The `Daemon` from the start-up snapshot, with its refusals in the order they are checked.

#include <cmath>

#include <fmt/format.h>

#include "base/js/string.hpp"
#include "orrery_client/worker_daemon/daemon/daemon.hpp"
#include "orrery_client/worker_daemon/daemon/ports.hpp"
#include "orrery_client/worker_daemon/daemon/run.hpp"
#include "orrery_client/worker_daemon/lifecycle/values.hpp"
#include "orrery_client/worker_daemon/region/region_gate.hpp"

namespace orrery_client::worker_daemon::daemon {

namespace {

using base::js::JsObject;
using base::js::JsValue;

constexpr std::string_view kLeaderBins[] = {"codex", "claude", "gemini", "grok", "kimi"};

// A non-empty string member.
const std::string* non_empty_string(const JsValue* value) {
  const std::string* text = value != nullptr ? value->get_if<std::string>() : nullptr;
  return text != nullptr && !text->empty() ? text : nullptr;
}

// A number whose fractional part is 0, in the signed 64-bit range.
std::optional<std::int64_t> js_integer(const JsValue* value) {
  const double* d = value != nullptr ? value->get_if<double>() : nullptr;
  if (d == nullptr || !std::isfinite(*d) || std::trunc(*d) != *d || std::fabs(*d) > 9.2e18) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(*d);
}

std::optional<double> js_number(const JsValue* value) {
  const double* d = value != nullptr ? value->get_if<double>() : nullptr;
  return d != nullptr ? std::optional(*d) : std::nullopt;
}

// An outside cap: absent (no member or null), an integer, or unreadable (nothing).
std::optional<std::optional<std::int64_t>> policy_of(const JsValue& policy, std::string_view key) {
  const JsValue* member = policy.prop(key);
  if (member == nullptr || member->is<std::nullptr_t>()) {
    return std::optional<std::int64_t>();
  }
  if (auto n = js_integer(member)) {
    return std::optional(n);
  }
  return std::nullopt;
}

std::optional<lanes::Policy> read_policy(const JsValue* policy) {
  if (policy == nullptr || !policy->is<JsObject>()) {
    return std::nullopt;
  }
  lanes::Policy out;
  const auto min = js_integer(policy->prop("minCapacity"));
  const auto normal = js_integer(policy->prop("normalCapacity"));
  const auto max = js_integer(policy->prop("maxCapacity"));
  const auto step = js_integer(policy->prop("scaleStep"));
  const auto target = js_number(policy->prop("targetUtilization"));
  const auto queue_age = js_number(policy->prop("scaleUpQueueAge"));
  const auto idle = js_number(policy->prop("scaleDownIdleWindow"));
  const auto cooldown = js_number(policy->prop("cooldown"));
  const auto entitlement = policy_of(*policy, "providerEntitlementMax");
  const auto device = policy_of(*policy, "deviceResourceMax");
  if (!min || !normal || !max || !step || !target || !queue_age || !idle || !cooldown ||
      !entitlement || !device) {
    return std::nullopt;
  }
  out.min_capacity = *min;
  out.normal_capacity = *normal;
  out.max_capacity = *max;
  out.scale_step = *step;
  out.target_utilization = *target;
  out.scale_up_queue_age = *queue_age;
  out.scale_down_idle_window = *idle;
  out.cooldown = *cooldown;
  out.provider_entitlement_max = *entitlement;
  out.device_resource_max = *device;
  return out;
}

bool leader_capable_of(std::string_view mode, const JsValue& snapshot, bool codex_binding) {
  const JsValue* opts = snapshot.prop("opts");
  const JsValue* key = opts != nullptr ? opts->prop("providerKey") : nullptr;
  if (mode == kModeApiKey && key != nullptr && key->is<std::string>() &&
      !base::js::js_trim(*key->get_if<std::string>()).empty()) {
    return true;
  }
  const JsValue* bin = opts != nullptr ? opts->prop("bin") : nullptr;
  if (mode == kModeLocal && bin != nullptr && bin->is<std::string>()) {
    const std::string name = bin_name(*bin->get_if<std::string>());
    for (const std::string_view leader : kLeaderBins) {
      if (name == leader) {
        return true;
      }
    }
  }
  return codex_binding;
}

void apply_env(orrery_cli::Env& env, const JsValue* changes) {
  const JsObject* object = changes != nullptr ? changes->get_if<JsObject>() : nullptr;
  if (object == nullptr) {
    return;
  }
  for (const auto& entry : object->entries) {
    if (const std::string* text = entry.value.get_if<std::string>()) {
      env.set_var(entry.key, *text);
    } else {
      env.remove_var(entry.key);
    }
  }
}

std::string region_state_dir(const orrery_cli::Env& env) {
  if (auto dir = env.var(orrery_cli::kStateDirVariable)) {
    const std::string_view trimmed = base::js::js_trim(*dir);
    if (!trimmed.empty()) {
      return std::string(trimmed);
    }
  }
  const auto home = env.var("HOME");
  return home ? *home + "/" + std::string(orrery_cli::kDefaultStateDir)
              : std::string(orrery_cli::kDefaultStateDir);
}

}  // namespace

std::expected<std::shared_ptr<Daemon>, std::string> from_snapshot(
    JsValue snapshot,
    orrery_cli::Env env,
    std::string home,
    std::string steps_dir,
    std::shared_ptr<region::RegionGate> plan_gate,
    Ports& ports,
    const base::Clock& clock,
    int launch_code) {
  const std::string* node_id = non_empty_string(snapshot.prop("nodeId"));
  const std::string* cloud = non_empty_string(snapshot.prop("cloud"));
  if (node_id == nullptr || cloud == nullptr) {
    return std::unexpected(std::string(kNoWorkerNode));
  }
  const JsValue* mode_value = snapshot.prop("mode");
  const std::string mode = mode_value != nullptr && mode_value->is<std::string>()
                               ? *mode_value->get_if<std::string>()
                               : std::string();
  if (!provider_mode(mode)) {
    return std::unexpected(
        fmt::format(fmt::runtime(kProviderModeReason),
                    mode_value != nullptr ? mode_value->to_js_string() : std::string("undefined")));
  }
  if (lifecycle::is_true(snapshot.prop("dedicatedClaudePersonal"))) {
    // Seats are refused in this build: no seat reader accepts the facts.
    return std::unexpected(std::string(kClaudeSeatReason));
  }
  std::optional<JsValue> codex_binding;
  if (lifecycle::is_true(snapshot.prop("dedicatedCodexPersonal"))) {
    const JsValue* binding = snapshot.prop("codexPersonal");
    if (binding == nullptr || !binding->is<JsObject>()) {
      return std::unexpected(std::string(kCodexSeatReason));
    }
    codex_binding = *binding;
  }
  std::optional<double> api_health;
  if (lifecycle::is_true(snapshot.prop("apiHealthProbe"))) {
    const auto interval = js_integer(snapshot.prop("apiHealthIntervalMs"));
    if (!interval || *interval < 1) {
      return std::unexpected(std::string(kApiHealthReason));
    }
    api_health = static_cast<double>(*interval);
  }
  const bool leader = leader_capable_of(mode, snapshot, codex_binding.has_value());
  const JsValue* lanes_value = snapshot.prop("lanes");
  const auto policy = read_policy(lanes_value != nullptr ? lanes_value->prop("policy") : nullptr);
  if (!policy) {
    return std::unexpected(std::string(kLanePolicyReason));
  }
  lanes::Pool pool = lanes::Pool::create(*policy);
  const auto desired = js_integer(lanes_value->prop("desired"));
  if (!desired || *desired != pool.desired) {
    return std::unexpected(std::string(kLanePoolReason));
  }
  apply_env(env, snapshot.prop("env"));
  std::shared_ptr<region::RegionGate> gate = std::move(plan_gate);
  if (!gate && lifecycle::is_true(snapshot.prop("brainRegionGate"))) {
    auto started =
        ports.start_region_gate(*cloud, region_state_dir(env),
                                region::RegionHint::from_value(snapshot.prop("brainRegion")));
    if (started.error) {
      return std::unexpected(fmt::format(fmt::runtime(kRegionGateReason), *started.error));
    }
    if (!started.gate) {
      return std::unexpected(std::string(kLoopbackGateReason));
    }
    gate = std::move(started.gate);
  }
  auto daemon = std::make_shared<Daemon>(ports, clock);
  daemon->env = std::move(env);
  daemon->home = std::move(home);
  daemon->steps_dir = std::move(steps_dir);
  daemon->cloud = *cloud;
  daemon->node_id = *node_id;
  daemon->mode = mode;
  if (const JsValue* opts = snapshot.prop("opts")) {
    if (const JsValue* bin = opts->prop("bin"); bin != nullptr && bin->is<std::string>()) {
      daemon->bin = *bin->get_if<std::string>();
    }
  }
  daemon->codex_binding = std::move(codex_binding);
  daemon->api_health_interval_ms = api_health;
  for (auto [key, field] : {std::pair{"providerConnection", &daemon->provider_connection},
                            std::pair{"resolvedRuntime", &daemon->resolved_runtime}}) {
    const JsValue* member = snapshot.prop(key);
    if (member != nullptr && !member->is<std::nullptr_t>()) {
      *field = *member;
    }
  }
  daemon->region_gate = std::move(gate);
  daemon->leader_capable = leader;
  daemon->launch_code = launch_code;
  daemon->provider_state = ProviderState::from_snapshot(snapshot);
  daemon->pool = std::move(pool);
  daemon->snapshot = std::move(snapshot);
  return daemon;
}

}  // namespace orrery_client::worker_daemon::daemon
