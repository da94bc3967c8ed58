#pragma once
// The Worker daemon's shared state (`Daemon`), built once from the start-up snapshot and shared
// by the supervisor, the lane threads and the background threads, and the process-wide stop
// flags. Internally synchronised: each mutable part names its mutex or is atomic.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/fsio.hpp"
#include "base/js/value.hpp"
#include "orrery_cli/env.hpp"
#include "orrery_client/worker_daemon/daemon/warn_gate.hpp"
#include "orrery_client/worker_daemon/lanes/pool.hpp"

namespace orrery_client::worker_daemon::region {
class RegionGate;
}  // namespace orrery_client::worker_daemon::region

namespace orrery_client::worker_daemon::daemon {

class Ports;

// Process-wide: a stop signal arrived (set only by the signal handler and tests).
std::atomic<bool>& shutdown_flag();
// Process-wide: the daemon stopped because its provider was disabled or its credential denied.
std::atomic<bool>& exit_failure_flag();

// Provider modes the daemon serves.
inline constexpr std::string_view kModeLocal = "local";
inline constexpr std::string_view kModeApiKey = "apikey";
inline constexpr std::string_view kModeCodexPersonal = "codex-personal";
inline constexpr std::string_view kModeClaudePersonal = "claude-personal";
// Whether `mode` is one of the four, compared exactly.
[[nodiscard]] bool provider_mode(std::string_view mode);

// The provider state the health code and presence keep (records as the snapshot gives them).
struct ProviderState {
  std::optional<base::js::JsValue> lifecycle;   // providerLifecycle
  std::optional<base::js::JsValue> degraded;    // providerDegraded
  std::optional<base::js::JsValue> unverified;  // providerUnverified

  // The state a snapshot starts with: each member when it is an object.
  [[nodiscard]] static ProviderState from_snapshot(const base::js::JsValue& snapshot);
};

// A started lane thread with the flag it raises when it ends.
struct LaneHandle {
  std::shared_ptr<std::atomic<bool>> done;
  std::jthread thread;
};

// The daemon. Created by `from_snapshot`, then shared (std::shared_ptr) by the supervisor and
// every thread it starts; `ports` and `clock` must outlive it.
class Daemon {
public:
  Daemon(Ports& ports, const base::Clock& clock) : ports(ports), clock(clock), warn_gate(clock) {}
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // Records the hand-back reason unless one is recorded already (the first wins).
  void hand_back(std::string reason);
  // Whether a hand-back reason is recorded.
  [[nodiscard]] bool handing_back() const;
  // The recorded reason, empty when none.
  [[nodiscard]] std::string hand_back_reason() const;
  // Takes the lane handles out and joins them, repeating until none is left. Blocks.
  void join_lanes();
  // Adds a started lane, dropping the handles of lanes that have ended.
  void keep_lane(LaneHandle handle);
  // The Worker Home's configuration when it loads and is truthy, else an empty object.
  [[nodiscard]] base::js::JsValue conf() const;
  // Wall-clock epoch milliseconds (whole), 0 before the epoch.
  [[nodiscard]] double now_ms() const;
  // Whether the daemon should stop its loops: a stop signal, a hand-back or a stop request.
  [[nodiscard]] bool stopping() const;
  // A snapshot member, or null when absent.
  [[nodiscard]] const base::js::JsValue* snapshot_member(std::string_view key) const;
  // The stored provider lifecycle, copied under the provider-state lock.
  [[nodiscard]] std::optional<base::js::JsValue> lifecycle() const;
  // Replaces the stored provider lifecycle.
  void set_lifecycle(std::optional<base::js::JsValue> lifecycle);
  // The environment the Worker Home is recognised with (the daemon's map and its working
  // folder).
  [[nodiscard]] base::fsio::HomeEnv home_env() const;

  Ports& ports;
  const base::Clock& clock;
  // Repeatable warnings: one line per key at most every minute. Internally locked.
  WarnGate warn_gate;

  // Set once by `from_snapshot`, read-only afterwards.
  orrery_cli::Env env;
  std::string home;
  std::string steps_dir;
  std::string cloud;
  std::string node_id;
  std::string mode;
  std::string bin;
  base::js::JsValue snapshot;
  std::optional<base::js::JsValue> codex_binding;
  std::optional<double> api_health_interval_ms;
  std::optional<base::js::JsValue> provider_connection;
  std::optional<base::js::JsValue> resolved_runtime;
  std::shared_ptr<region::RegionGate> region_gate;
  bool leader_capable = false;
  int launch_code = 2;

  // Guarded by provider_mutex.
  mutable std::mutex provider_mutex;
  ProviderState provider_state;

  // Guarded by pool_mutex.
  mutable std::mutex pool_mutex;
  lanes::Pool pool;

  std::atomic<bool> stop_requested{false};
  std::atomic<bool> recovery_running{false};
  std::atomic<bool> settlement_drain_running{false};
  std::atomic<bool> api_health_running{false};
  std::atomic<std::int64_t> live_lanes{0};
  std::atomic<std::int64_t> active_units{0};

private:
  // Guarded by hand_back_mutex_.
  mutable std::mutex hand_back_mutex_;
  std::optional<std::string> hand_back_reason_;
  // Guarded by handles_mutex_.
  std::mutex handles_mutex_;
  std::vector<LaneHandle> lane_handles_;
};

}  // namespace orrery_client::worker_daemon::daemon
