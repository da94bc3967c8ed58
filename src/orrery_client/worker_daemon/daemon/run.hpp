#pragma once
// The Worker daemon's main routine: start-up (command line, provider mode, step folder, owner
// adoption, signal handlers, the plan or facts path, the `Daemon` from the snapshot), the tick
// loop with the readiness gate, presence, top-up and credential rotation, and the three ways
// out: the signalled stop, the requested stop and the hand-back.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/js/value.hpp"
#include "orrery_cli/env.hpp"

namespace orrery_client::worker_daemon::region {
class RegionGate;
}  // namespace orrery_client::worker_daemon::region

namespace orrery_client::worker_daemon::daemon {

class Daemon;
class Ports;
class Ticker;

// Variables the start-up reads.
inline constexpr std::string_view kWorkerModeVariable = "ORRERY_WORKER_MODE";
inline constexpr std::string_view kProviderLinkVariable = "ORRERY_PROVIDER_LINK";
// The upstream daemon that keeps a Worker the native daemon hands back.
inline constexpr std::string_view kUpstreamDaemonName = "JavaScript Worker daemon";
// Operator lines and refusal reasons of start-up, the loop and the credential rotation.
inline constexpr std::string_view kStartupRefused = "[worker] startup refused: {}";
inline constexpr std::string_view kShimUnavailable =
    "[worker] devazuziv shim unavailable: {} — doers run without the Orrery CLI";
inline constexpr std::string_view kServingLine =
    "[worker] serving tasks + leader instructions for {} from {} · provider=local:{} (Ctrl+C to "
    "stop)";
inline constexpr std::string_view kQuotaUnavailable =
    "[worker] Authority resource quota unavailable/unknown: {}";
inline constexpr std::string_view kQuotaReceiptFailed =
    "[worker] Authority resource quota apply receipt failed: {}";
inline constexpr std::string_view kNoWorkerNode = "the startup reached no Worker node";
inline constexpr std::string_view kProviderModeReason = "provider mode {}";
inline constexpr std::string_view kClaudeSeatReason = "Claude seat facts the port does not read";
inline constexpr std::string_view kCodexSeatReason = "a Codex seat binding the port does not read";
inline constexpr std::string_view kApiHealthReason = "an API health cadence the port does not read";
inline constexpr std::string_view kLanePolicyReason = "a lane policy the port does not read";
inline constexpr std::string_view kLanePoolReason = "a lane pool the port does not rebuild";
inline constexpr std::string_view kRegionGateReason = "no Derod region gate ({})";
inline constexpr std::string_view kLoopbackGateReason =
    "a Derod region gate for a loopback Authority";
inline constexpr std::string_view kRotating =
    "[worker] worker-service credential rejected by Authority; rotating before retry";
inline constexpr std::string_view kRefreshed =
    "[worker] worker-service credential refreshed (epoch={})";
inline constexpr std::string_view kRefreshFailed =
    "[worker] worker-service credential refresh failed (attempt {}/{}): {}";
inline constexpr std::string_view kRefreshDenied =
    "[worker] worker-service credential refresh denied after {} attempts: {}";
inline constexpr std::string_view kRefreshDeniedReport =
    "worker-service credential refresh denied: {}";
inline constexpr std::string_view kNotExact =
    "worker-service credential refresh did not return an exact credential";
inline constexpr std::string_view kLeaked = "worker-service refresh leaked credential material";
inline constexpr std::string_view kInvalidCredential = "invalid worker service credential";
inline constexpr std::string_view kLocalAuthorization = "local authorization required";
inline constexpr std::string_view kOffline = "offline";
// Default tick period and the longest poll slice.
inline constexpr std::chrono::milliseconds kDefaultTick{1500};
inline constexpr std::chrono::milliseconds kPollSlice{50};
// Consecutive refresh failures after which the credential counts as denied.
inline constexpr std::uint32_t kRefreshAttempts = 5;

// Waits the stop sequence uses; tests shrink them.
struct StopWaits {
  std::chrono::milliseconds offline_limit{5000};  // longest wait for the offline report
  std::chrono::milliseconds offline_look{20};     // between looks at it
  std::chrono::milliseconds flag_look{50};        // between looks at the background flags
};

// The refusal line: "[worker] the native Worker daemon does not carry this state (<reason>);
// ORRERY_WORKER_ENGINE=native refuses to hand it to the <upstream daemon>".
[[nodiscard]] std::string hand_back_line(std::string_view reason);

// The tick period of `--interval` (JavaScript number reading): 1500 ms when absent; the whole
// milliseconds of a finite value from 1 to 2147483647; 1 ms otherwise.
[[nodiscard]] std::chrono::milliseconds tick_period(const std::optional<std::string>& interval);

// The program name of a path: after the last "/" or "\", lower-cased, without a final ".exe".
[[nodiscard]] std::string bin_name(std::string_view path);

// Stores true into the process-wide stop flag; installed for SIGTERM and SIGINT.
void on_signal(int signal);

// Builds the `Daemon` from a start-up snapshot, or the refusal reason (printed in the hand-back
// line). `plan_gate` is the region gate the plan path started, if any. May start a region gate.
[[nodiscard]] std::expected<std::shared_ptr<Daemon>, std::string> from_snapshot(
    base::js::JsValue snapshot,
    orrery_cli::Env env,
    std::string home,
    std::string steps_dir,
    std::shared_ptr<region::RegionGate> plan_gate,
    Ports& ports,
    const base::Clock& clock,
    int launch_code);

// Runs the daemon for `env` (its `args` are the words after `cli`) until it stops; the exit
// status. `ports` and `clock` must outlive the call. Blocks.
[[nodiscard]] int run(const orrery_cli::Env& env,
                      int launch_code,
                      Ports& ports,
                      const base::Clock& clock,
                      const StopWaits& waits = {});

// The tick loop and its way out, from a built `Daemon`; the exit status. Blocks.
[[nodiscard]] int run_loop(Ticker& ticker, const StopWaits& waits);

}  // namespace orrery_client::worker_daemon::daemon
