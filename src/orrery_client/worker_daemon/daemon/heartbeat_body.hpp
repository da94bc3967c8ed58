#pragma once
// The common head of the Worker daemon's heartbeats: the model they name, the signed Worker USD
// readiness and the whole busy heartbeat body a lane posts for a claimed execution, plus the
// environment the Worker Home's lifecycle is located with. Reads the daemon's start-up facts
// through `HeartbeatFacts`; safe from any thread that may call the services it holds.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/fsio.hpp"
#include "base/js/value.hpp"
#include "orrery_client/worker_daemon/lifecycle/usd_readiness.hpp"

namespace base {
class Clock;
}  // namespace base

namespace orrery_client::worker_daemon::daemon {

// Environment variables of the daemon's environment map the Worker Home is located with.
inline constexpr std::string_view kHomeVariable = "HOME";
inline constexpr std::string_view kServerGatewayHomeVariable = "ORRERY_SERVER_GATEWAY_HOME";
inline constexpr std::string_view kGatewayHomeVariable = "ORRERY_GATEWAY_HOME";
inline constexpr std::string_view kWorkerHomeVariable = "ORRERY_WORKER_HOME";
// The busy heartbeat's status word.
inline constexpr std::string_view kBusyStatus = "busy";

// A lookup into the daemon's environment map (never the process environment).
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// What the heartbeat head reads of the daemon and the services it calls. The daemon fills it;
// the pointed-to values and the clock must outlive every call.
struct HeartbeatFacts {
  const base::js::JsValue* snapshot = nullptr;    // the start-up snapshot
  const base::js::JsValue* connection = nullptr;  // the provider connection record, or none
  std::string cloud_base;                         // the Cloud base URL
  std::string node_id;                            // the Worker node id
  const base::Clock* clock = nullptr;
  // The provider lifecycle entry for an optional observedAt (taken under the daemon's
  // provider-state lock), or its error text.
  std::function<std::expected<std::optional<base::js::JsValue>, std::string>(
      const base::js::JsValue* observed_at)>
      heartbeat_lifecycle;
  // The settlement facts of the Worker Home under the daemon's signing environment: an object,
  // nothing, or the error text when the signing state directory is refused.
  std::function<std::expected<std::optional<base::js::JsValue>, std::string>()> settlement_home;
  // The device's signing enrollment for a signing state directory.
  lifecycle::LoadDeviceSigning load_device_signing;
};

// A copy of the snapshot's `hbModel` when truthy, else nothing.
[[nodiscard]] std::optional<base::js::JsValue> hb_model(const base::js::JsValue* snapshot);

// The model the readiness names: `hb_model`, else the connection's truthy `model`, else its
// truthy `selectedModel`, else the snapshot's `opts.model` whatever it holds; nothing when that
// is absent too.
[[nodiscard]] std::optional<base::js::JsValue> readiness_model(
    const base::js::JsValue* snapshot, const base::js::JsValue* connection);

// The environment the Worker Home is recognised with: HOME (empty when unset) and the gateway
// variables of the daemon's environment map, with `working_dir` (the current directory recorded
// when the environment was read) as the base of relative paths.
[[nodiscard]] base::fsio::HomeEnv home_env(const EnvLookup& lookup, std::string working_dir);

// The signed readiness for a heartbeat at `observed_at`, nothing, or an error text: the
// settlement home's text, the signing loader's text, or "lifecycle: " and a lifecycle error.
// `worker_service` is the credential record's worker-service credential.
[[nodiscard]] std::expected<std::optional<base::js::JsValue>, std::string> usd_readiness(
    const HeartbeatFacts& facts,
    const std::optional<std::string>& worker_service,
    std::string_view observed_at);

// The busy heartbeat body {status "busy", deviceName, model?, providerLifecycle?,
// workerUsdReadiness}, or an error text ("lifecycle: Invalid time value" for a clock beyond
// the ISO range, or the lifecycle entry's or the readiness's own text).
[[nodiscard]] std::expected<base::js::JsValue, std::string> busy_heartbeat_body(
    const HeartbeatFacts& facts, const std::optional<std::string>& worker_service);

}  // namespace orrery_client::worker_daemon::daemon
