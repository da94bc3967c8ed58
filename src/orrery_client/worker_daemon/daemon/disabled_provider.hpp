#pragma once
// Two duties the Worker daemon's paths share: writing a provider lifecycle into the Worker Home's
// config.json so the device's other components see it, and reporting a disabled provider
// connection to the Worker Home, the Cloud and the operator. Best effort: a failed write or post
// is passed over. Blocking; any thread.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/fsio.hpp"
#include "base/js/value.hpp"
#include "orrery_client/worker_daemon/daemon/warn_gate.hpp"

namespace base {
class Clock;
}  // namespace base

namespace orrery_client::worker_daemon::daemon {

inline constexpr std::string_view kProviderUnavailableCode = "provider_unavailable";
inline constexpr std::string_view kProviderNotReadyMessage = "provider connection is not ready";
inline constexpr std::string_view kHeartbeatRoutePrefix = "/api/worker-nodes/";
inline constexpr std::string_view kHeartbeatRouteSuffix = "/heartbeat";
// Seconds a Worker Home lifecycle write waits for the Home's duty lock: the disabled report
// waits, the persistence after a heartbeat makes one attempt.
inline constexpr int kDisabledWriteWaitSeconds = 20;
inline constexpr int kPersistWriteWaitSeconds = 0;

// Records `lifecycle` as the Worker Home's provider lifecycle with the time text, waiting up to
// the given seconds for the Home's duty lock. Its outcome is not looked at.
using HomeLifecycleWriter = std::function<void(
    std::string_view home, const base::js::JsValue& lifecycle, std::string_view time_text,
    int wait_seconds)>;

// The Worker Home write of the Enable provider stage: waits for the duty lock when
// `wait_seconds` is positive, else makes one attempt; a lifecycle that is not an object is not
// written.
void write_worker_home_lifecycle(std::string_view home,
                                 const base::js::JsValue& lifecycle,
                                 std::string_view time_text,
                                 int wait_seconds);

// POSTs `body` as JSON to `url` with `bearer` as the Authorization bearer (none: no header).
// Its outcome is not looked at.
using HeartbeatPoster = std::function<void(
    std::string_view url, const std::optional<std::string>& bearer, const base::js::JsValue& body)>;

// What these duties read of the daemon; the daemon fills it. The pointed-to values, the clock
// and the callables must outlive every call.
struct ReportFacts {
  std::string worker_home;                       // the Worker Home path
  base::fsio::HomeEnv home_env;                  // HOME and the gateway variables of the daemon
  std::string cloud_base;                        // the Cloud base URL
  std::string node_id;                           // the Worker node id
  const base::js::JsValue* connection = nullptr;  // the provider connection record, or none
  // The daemon's stored provider lifecycle (a copy taken under its provider-state lock).
  std::function<std::optional<base::js::JsValue>()> stored_lifecycle;
  const base::Clock* clock = nullptr;
  HomeLifecycleWriter write_home_lifecycle = write_worker_home_lifecycle;
  HeartbeatPoster post_heartbeat;
  OperatorLines lines = stderr_operator_line;
};

// Now as ISO text: the epoch itself before the epoch, empty beyond the ISO range. Never fails.
[[nodiscard]] std::string report_time_text(const base::Clock& clock);

// The connection's `connectionId`, else its `id`, when truthy, as JavaScript text.
[[nodiscard]] std::optional<std::string> connection_id(const base::js::JsValue* connection);

// Writes `lifecycle` into the Worker Home without waiting for its duty lock, when it is an
// object and the path is a Worker Home under the daemon's environment.
void persist_home_lifecycle(const ReportFacts& facts, const base::js::JsValue* lifecycle);

// The disabled record {status "disabled", connectionId, credentialRef, checkedAt, lastReadyAt,
// error}, the prior record's time, readiness and error kept when truthy.
[[nodiscard]] base::js::JsValue disabled_lifecycle_record(const ReportFacts& facts,
                                                          const base::js::JsValue* prior,
                                                          std::string_view message,
                                                          std::string_view time_text);

// Reports the connection disabled: writes the record into the Worker Home (waiting for its duty
// lock), posts one heartbeat {status, providerLifecycle} with `bearer`, and prints
// "[worker] provider <id> disabled: <message>".
void post_disabled_lifecycle(const ReportFacts& facts,
                             const base::js::JsValue* prior,
                             std::string_view message,
                             const std::optional<std::string>& bearer,
                             std::string_view status);

}  // namespace orrery_client::worker_daemon::daemon
