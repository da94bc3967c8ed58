#pragma once
// The Worker USD runtime readiness: a statement, signed with the device's enrolled key, that this
// Worker is bound to an exact device signing identity and can settle paid work in US dollars.
// Every missing or malformed binding fact means no readiness, never an error. No state.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/js/value.hpp"
#include "orrery_client/worker_daemon/lifecycle/lifecycle_error.hpp"

namespace orrery_client::worker_daemon::lifecycle {

inline constexpr std::string_view kUsdReadinessSchemaV1 = "orrery.worker-usd-runtime-readiness.v1";
inline constexpr std::string_view kUsdReadinessSchemaV2 = "orrery.worker-usd-runtime-readiness.v2";
inline constexpr std::string_view kCodexJsonTurnRuntime = "codex-json-turn-v1";
inline constexpr std::string_view kApiModelToolRuntime = "api-model-tool-v1";
inline constexpr std::string_view kApiRemoteHandCapability = "orrery.api-remote-hand.v1";
inline constexpr std::string_view kDeviceIdPrefix = "dev_";
inline constexpr std::size_t kMinDeviceIdLength = 5;
inline constexpr std::size_t kMaxDeviceIdLength = 164;

// The device's local signing enrollment.
struct LocalDeviceSigning {
  std::optional<base::js::JsValue> enrollment;  // `keyId` and `state`; empty when none
  // Signs a text with the device's enrolled Ed25519 key; the signature in Base64.
  std::function<std::string(std::string_view text)> sign;
};

// Loads the enrollment of a signing state directory, or the loader's error text. Blocking.
using LoadDeviceSigning =
    std::function<std::expected<LocalDeviceSigning, std::string>(std::string_view state_dir)>;

// The facts the readiness is built from; absent members are empty.
struct UsdReadinessArgs {
  std::string observed_at;                       // ISO time of the heartbeat
  base::js::JsValue base_url;                    // the Cloud base URL
  base::js::JsValue node_id;                     // the Worker node id
  std::optional<base::js::JsValue> mode;         // the snapshot's opts.mode
  std::optional<base::js::JsValue> bin;          // the snapshot's opts.bin
  std::optional<base::js::JsValue> model;        // the readiness model
  std::optional<base::js::JsValue> settlement;   // tenantId, deviceId, stateDir
  std::optional<base::js::JsValue> credential;   // the worker-service credential
};

// {payloadJson, signatureBase64} for a codex local runtime (schema v1) or an API runtime
// (schema v2), or nothing when any binding fact is missing or malformed. A signing enrollment
// that cannot be loaded gives nothing and leaves the loader's text in `signing_failure`.
// Fails only on the canonical form's errors not decided natively.
[[nodiscard]] std::expected<std::optional<base::js::JsValue>, LifecycleError>
worker_usd_runtime_readiness(const UsdReadinessArgs& args,
                             const LoadDeviceSigning& load_signing,
                             std::optional<std::string>& signing_failure);

}  // namespace orrery_client::worker_daemon::lifecycle
