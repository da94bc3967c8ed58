#include "orrery_client/worker_daemon/daemon/heartbeat_body.hpp"

#include <utility>

#include "base/clock.hpp"
#include "local_runtime/share_files.hpp"
#include "orrery_client/worker_daemon/lifecycle/heartbeat.hpp"
#include "orrery_client/worker_daemon/lifecycle/values.hpp"

namespace orrery_client::worker_daemon::daemon {
namespace {

using base::js::JsObject;
using base::js::JsValue;
namespace lc = lifecycle;

// Wall-clock milliseconds since the epoch, 0 before it.
double body_now_ms(const base::Clock& clock) {
  return static_cast<double>(local_runtime::share_files::unix_millis(clock.wall_now()));
}

}  // namespace

std::optional<JsValue> hb_model(const JsValue* snapshot) {
  const JsValue* model = lc::member(snapshot, "hbModel");
  return lc::truthy(model) ? std::optional<JsValue>(*model) : std::nullopt;
}

std::optional<JsValue> readiness_model(const JsValue* snapshot, const JsValue* connection) {
  if (auto model = hb_model(snapshot)) {
    return model;
  }
  if (connection != nullptr) {
    for (std::string_view key : {"model", "selectedModel"}) {
      const JsValue* value = lc::member(connection, key);
      if (lc::truthy(value)) {
        return *value;
      }
    }
  }
  const JsValue* opts_model = lc::member(lc::member(snapshot, "opts"), "model");
  return opts_model != nullptr ? std::optional<JsValue>(*opts_model) : std::nullopt;
}

base::fsio::HomeEnv home_env(const EnvLookup& lookup, std::string working_dir) {
  base::fsio::HomeEnv env;
  env.home = lookup(kHomeVariable).value_or("");
  env.base_dir = std::move(working_dir);
  env.server_gateway_home = lookup(kServerGatewayHomeVariable);
  env.gateway_home = lookup(kGatewayHomeVariable);
  env.worker_home = lookup(kWorkerHomeVariable);
  return env;
}

std::expected<std::optional<JsValue>, std::string> usd_readiness(
    const HeartbeatFacts& facts,
    const std::optional<std::string>& worker_service,
    std::string_view observed_at) {
  lc::UsdReadinessArgs args;
  args.model = readiness_model(facts.snapshot, facts.connection);
  auto settlement = facts.settlement_home();
  if (!settlement) {
    return std::unexpected(std::move(settlement.error()));
  }
  args.settlement = std::move(*settlement);
  args.observed_at = std::string(observed_at);
  args.base_url = JsValue(facts.cloud_base);
  args.node_id = JsValue(facts.node_id);
  const JsValue* opts = lc::member(facts.snapshot, "opts");
  if (const JsValue* mode = lc::member(opts, "mode")) {
    args.mode = *mode;
  }
  if (const JsValue* bin = lc::member(opts, "bin")) {
    args.bin = *bin;
  }
  if (worker_service) {
    args.credential = JsValue(*worker_service);
  }
  std::optional<std::string> signing_failure;
  auto readiness =
      lc::worker_usd_runtime_readiness(args, facts.load_device_signing, signing_failure);
  if (!readiness) {
    return std::unexpected(std::string(lc::kLifecycleLinePrefix) + readiness.error().display());
  }
  if (signing_failure) {
    return std::unexpected(std::move(*signing_failure));
  }
  return std::move(*readiness);
}

std::expected<JsValue, std::string> busy_heartbeat_body(
    const HeartbeatFacts& facts, const std::optional<std::string>& worker_service) {
  const double now_ms = body_now_ms(*facts.clock);
  auto observed_at = lc::iso_from_ms(now_ms);
  if (!observed_at) {
    return std::unexpected(std::string(lc::kLifecycleLinePrefix) + observed_at.error().display());
  }
  auto entry = facts.heartbeat_lifecycle(nullptr);
  if (!entry) {
    return std::unexpected(std::move(entry.error()));
  }
  auto readiness = usd_readiness(facts, worker_service, *observed_at);
  if (!readiness) {
    return std::unexpected(std::move(readiness.error()));
  }
  JsObject body;
  body.set("status", JsValue(kBusyStatus));
  const JsValue* device_name = lc::member(facts.snapshot, "heartbeatDeviceName");
  body.set("deviceName", device_name != nullptr ? *device_name : JsValue(nullptr));
  if (auto model = hb_model(facts.snapshot)) {
    body.set("model", std::move(*model));
  }
  if (*entry && lc::truthy(&**entry)) {
    body.set(lc::kProviderLifecycleKey, std::move(**entry));
  }
  body.set("workerUsdReadiness", *readiness ? std::move(**readiness) : JsValue(nullptr));
  return JsValue(std::move(body));
}

}  // namespace orrery_client::worker_daemon::daemon
