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
