#pragma once
// The services the Worker daemon's spine calls but does not own: the start-up planner, the
// provider readiness gate and failure handling, the lane body, the Worker Home lifecycle, the
// heartbeat's lifecycle entry, model and USD readiness, the disabled report and the region
// gate. `Ports` gives each the behaviour of this build; tests and later subsystems override.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/js/value.hpp"
#include "orrery_cli/args/args.hpp"
#include "orrery_cli/env.hpp"

namespace orrery_client::worker_daemon::states {
struct Failure;
}  // namespace orrery_client::worker_daemon::states

namespace orrery_client::worker_daemon::region {
class RegionGate;
struct RegionHint;
}  // namespace orrery_client::worker_daemon::region

namespace orrery_client::worker_daemon::daemon {

class Daemon;
class Lane;
struct ReportFacts;
class StartupPlan;
struct Auth;

// What readiness and lane bodies answer while provider readiness is not part of the build.
inline constexpr std::string_view kReadinessUnavailable =
    "provider readiness is not available in this build";

// Outcome of the readiness gate for one tick.
struct GateOutcome {
  enum class Kind { GoOn, HandBack, Stop };
  Kind kind = Kind::GoOn;
  std::string reason;  // HandBack only
};

// Answer of the provider failure handling.
struct FailureAnswer {
  enum class Effect { Unaffected, Disabled, Degraded };
  std::optional<std::string> hand_back;  // the daemon must hand back with this reason
  Effect effect = Effect::Unaffected;    // what happened to the connection otherwise
  std::optional<std::string> print;      // a line to print after "[worker] "
};

// Result of starting a region gate: the gate, no gate (a loopback Authority), or an error.
struct RegionStart {
  std::shared_ptr<region::RegionGate> gate;
  std::optional<std::string> error;
};

// The services. Every operation may be called from the supervisor thread; `lane_body` from a
// lane thread. Implementations must be thread-safe where several threads call them.
class Ports {
public:
  virtual ~Ports() = default;

  // The native start-up plan, or none (then the start-up facts are read). None in this build.
  [[nodiscard]] virtual std::unique_ptr<StartupPlan> plan(const orrery_cli::Env& env,
                                                          const orrery_cli::args::Args& args,
                                                          std::string_view home);
  // The start-up facts of the Worker Home: the snapshot, an exit status or a message.
  // Default: `native_startup::read`.
  struct FactsResult {
    std::optional<base::js::JsValue> snapshot;
    std::optional<int> exit_status;
    std::optional<std::string> message;
  };
  [[nodiscard]] virtual FactsResult read_facts(const orrery_cli::Env& env);
  // The readiness gate of one tick. Default: hand back with kReadinessUnavailable.
  [[nodiscard]] virtual GateOutcome ensure_provider_ready(Daemon& daemon);
  // One lane's pass: polls, runs and settles work through `Lane::settle`. Default: settles one
  // unit that hands back with kReadinessUnavailable.
  virtual void lane_body(Lane& lane);
  // The provider lifecycle reloaded from the Worker Home, given the current one; an error text
  // hands back. Default: the current lifecycle unchanged.
  [[nodiscard]] virtual std::expected<std::optional<base::js::JsValue>, std::string>
  reload_home_lifecycle(Daemon& daemon, const std::optional<base::js::JsValue>& current);
  // The `providerLifecycle` entry of a heartbeat at `observed_at`; an error text hands back.
  // Default: a copy of the stored lifecycle.
  [[nodiscard]] virtual std::expected<std::optional<base::js::JsValue>, std::string>
  heartbeat_lifecycle(Daemon& daemon, std::string_view observed_at);
  // The heartbeat's model value, when there is one. Default: none.
  [[nodiscard]] virtual std::optional<base::js::JsValue> hb_model(Daemon& daemon);
  // The signed Worker USD readiness or null; an error text hands back. Default: null.
  [[nodiscard]] virtual std::expected<base::js::JsValue, std::string> usd_readiness(
      Daemon& daemon, const Auth& auth, std::string_view observed_at);
  // Handles a provider failure. Default: no hand-back; print the failure's message.
  [[nodiscard]] virtual FailureAnswer handle_provider_failure(Daemon& daemon,
                                                              const states::Failure& failure);
  // Reports the provider disabled with `message` and heartbeat `status`. Default: posts a
  // heartbeat with that status and the message; failures are printed.
  virtual void post_disabled_lifecycle(Daemon& daemon,
                                       const Auth& auth,
                                       std::string_view message,
                                       std::string_view status);
  // Starts the background re-probe of an unverified connection for `reason`, unless one runs.
  // Default: nothing (the recovery belongs to a service this build does not have).
  virtual void start_background_unverified_recovery(Daemon& daemon, std::string_view reason);
  // Starts the Derod region gate for `cloud` with its state folder and hint. Default: the
  // gate of `region::RegionGate::start` over the production checks.
  [[nodiscard]] virtual RegionStart start_region_gate(
      std::string_view cloud,
      std::string_view state_dir,
      const std::optional<region::RegionHint>& hint);
};

// What the Worker Home and disabled-report duties read of `daemon`; valid while it lives.
[[nodiscard]] ReportFacts report_facts(Daemon& daemon);

}  // namespace orrery_client::worker_daemon::daemon
