#pragma once
// The serve object a device process builds once to serve the Vuzed-Avov leases naming its Dezi:
// the tick over the local lease store, the leases of this control plane, and the serve of one
// lease (back-off, poller, lease gate, serve owner, serve lock, one round, its outcome). Shared
// by the hosts' timers, ticks and serves in flight; its maps are each internally locked.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "base/js/value.hpp"
#include "local_gateway/satellite/brain_hand/serve.hpp"
#include "local_gateway/satellite/brain_hand/serve/config.hpp"
#include "local_gateway/satellite/brain_hand/serve/relay.hpp"
#include "local_gateway/satellite/brain_hand/serve/store.hpp"
#include "local_gateway/satellite/brain_hand/serve/transport.hpp"
#include "local_gateway/satellite/brain_hand/serve/transport_ports.hpp"

namespace local_gateway::satellite::brain_hand::serve::host {

inline constexpr double kLockWaitMs = 2000;
inline constexpr std::chrono::milliseconds kTickPeriod{500};
inline constexpr std::chrono::seconds kPresencePeriod{30};
inline constexpr std::string_view kGateUnrecoverable = "execution gate unrecoverable";
inline constexpr double kLockRetryMs = 20;

// Log texts ("{}" filled in order).
namespace text {
inline constexpr std::string_view kStoreUnreadable =
    "[gateway] vuzed-avov: local lease store unreadable: {}";
inline constexpr std::string_view kStoreReason = "the lease store: {}";
inline constexpr std::string_view kOtherControlPlane =
    "[gateway] vuzed-avov: lease {} belongs to another control plane ({}); this process does not "
    "serve it";
inline constexpr std::string_view kControlPlane = "control plane {}";
inline constexpr std::string_view kLeftToJs =
    "[gateway] vuzed-avov: lease {} left to the JS Dezi serve: {}";
inline constexpr std::string_view kNoPoller =
    "[gateway] vuzed-avov: lease {} has no poller on Dezi device {}; skipped";
inline constexpr std::string_view kServeFailure = "[gateway] vuzed-avov serve {}: {}";
inline constexpr std::string_view kElsewhere =
    "[gateway] vuzed-avov: lease {} is served by another local Dezi process{}; this process takes "
    "it over only if that one exits";
inline constexpr std::string_view kOwnerGone =
    "[gateway] vuzed-avov: the process that served lease {} is gone; this process serves it now";
inline constexpr std::string_view kAnsweredAgain =
    "[gateway] vuzed-avov: lease {} is answered by Cloud again";
inline constexpr std::string_view kCallCount = "[gateway] vuzed-avov: {} {} call(s) on {}";
inline constexpr std::string_view kReservedEarlier =
    "[gateway] vuzed-avov: call {} (seq {}) on {} was reserved by an earlier Dezi process — not "
    "re-executed, and its effect cannot be stated from here";
inline constexpr std::string_view kFenced =
    "[gateway] vuzed-avov: lease {} is {} on Cloud — fenced locally, no longer served";
inline constexpr std::string_view kDeviceLookup = "[gateway] Dezi Device lookup: {}";
inline constexpr std::string_view kDevicesPath = "/api/devices?tenantId={}";
inline constexpr std::string_view kStillExecuting =
    "[gateway] vuzed-avov: {} call(s) still executing after {}ms; their receipts may not be posted";
inline constexpr std::string_view kQuiesced =
    "[gateway] vuzed-avov: this Dezi role is quiesced — {}; no new calls are claimed and its "
    "presence is retired. The gateway's other roles are unaffected.";
inline constexpr std::string_view kRefused =
    "[gateway] vuzed-avov serve {}: {} (asked again less often while Cloud refuses it, now every "
    "{} s)";
}  // namespace text

inline constexpr std::string_view kLeaseIdUnreadable = "a lease id is not a string this port reads";
inline constexpr std::string_view kLeaseIdNotString = "a lease id is not a string (left to the JS)";
inline constexpr std::string_view kLeaseReason = "lease {}: {}";
inline constexpr std::string_view kSigningRoot = "lease {}: its Device signing root: {}";
inline constexpr std::string_view kSigningRootGate = "its Device signing root: {}";

// One candidate identity for the device signer: device id, tenant id, Cloud origin, signing
// state directory and home directory, each a string or undefined.
struct SignerCandidate {
  base::js::JsValue device_id;
  base::js::JsValue tenant_id;
  base::js::JsValue cloud;
  base::js::JsValue signing_state_dir;
  base::js::JsValue home;
};

// The execution signer's answer for a lease: usable (a signer or none) or a signing-root error.
using SignerCheck = std::function<std::optional<std::string>(
    const base::js::JsValue& lease, const std::vector<SignerCandidate>& candidates)>;

// The leases a once-round serves.
struct ActiveLeases {
  std::vector<base::js::JsValue> owned;
  std::vector<std::string> admitted;
  std::vector<HomeIdentity> homes;
};

// The report of one once pass.
struct OnceRound {
  std::vector<std::string> skipped;
  std::vector<std::string> deferred;
  std::size_t served = 0;
  std::size_t leases = 0;
  std::size_t started = 0;
  std::size_t in_flight = 0;
  std::size_t capacity = 0;
  // {"served","leases","started","skipped","deferred","inFlight","capacity"} as plain JSON.
  [[nodiscard]] std::string to_json() const;
};

// What the serve object needs from the rest of the process.
struct HostDeps {
  config::ServeEnv env;
  config::ServeCfg cfg;
  std::shared_ptr<const relay::Relay> relay;
  std::size_t serve_concurrency = 8;
  double claim_admission_ms = 30000;
  // Runs a serve on a thread that may block (sleeps, file I/O, waiting for its round).
  Spawn spawn;
  // Where rounds (asynchronous I/O) run; never the thread a serve blocks.
  boost::asio::any_io_executor io;
  // The verification and execution services of a round of `lease_id`.
  std::function<transport::RoundPorts(const std::string& lease_id)> round_ports;
  // The live services filling every port `round_ports` left empty; null: only result delivery.
  std::shared_ptr<const transport::LivePorts> live_ports;
  // The outside-workspace grant store check; may be empty.
  OutsideReadable outside_readable;
  // The Worker Home identities of the user; may be empty.
  std::function<std::vector<HomeIdentity>()> homes;
  // Stops the native commands bound to a lease; may be empty.
  std::function<void(const std::string& lease_id)> stop_binding;
  // A second sink for info lines; empty: the log sink (see also `set_info`).
  config::LogSink info;
  // The execution signer check; empty: no signer is needed and none fails.
  SignerCheck signer;
  // The Dezi serve presence: refreshed every 30 s while armed, retired on quiesce; may be empty.
  std::function<void()> refresh_presence;
  std::function<void()> retire_presence;
  // Closes command admission, stops the command runtimes and waits up to `ms` for executing
  // calls; gives the calls still executing. Empty: nothing to drain.
  std::function<std::size_t(double ms)> drain;
  double exec_drain_ms = 5000;
  // This host's name (empty when it cannot be read); empty function: the system's.
  std::function<std::string()> hostname;
};

// What the serves of one tick share: the Worker Home identities and the cell of homes whose
// device ids were looked up in the Cloud, filled at most once by the first serve that needs it
// (the others wait for it).
struct TickShared {
  std::vector<HomeIdentity> homes;
  std::mutex discovered_mutex;
  std::optional<std::vector<HomeIdentity>> discovered;  // guarded by discovered_mutex
  // Calls the serves sharing this record answered in their rounds.
  std::atomic<std::size_t> answered{0};
};

class BrainHandServe : public std::enable_shared_from_this<BrainHandServe> {
public:
  explicit BrainHandServe(HostDeps deps);
  // The serve object of this process: the live environment (log lines to standard error), the
  // settings read from the environment once, a relay on the system clock. `deps` supplies the
  // rest (spawn, I/O executor, round ports and the optional hooks); its env, concurrency,
  // admission, drain and relay members are replaced.
  [[nodiscard]] static std::shared_ptr<BrainHandServe> live(std::filesystem::path state_dir,
                                                            config::ServeCfg cfg,
                                                            HostDeps deps);
  BrainHandServe(const BrainHandServe&) = delete;
  BrainHandServe& operator=(const BrainHandServe&) = delete;
  // Stops the timers.
  ~BrainHandServe();

  // One tick: lists the hand leases, keeps this control plane's, trims the refusal book and
  // hands them to the scheduler. Never fails; problems are logged.
  SchedulerTick tick(const std::shared_ptr<YieldCollector>& collector = nullptr);
  // The leases of this control plane, in input order; others are logged once per scope.
  [[nodiscard]] std::vector<base::js::JsValue> own_leases(
      const std::vector<base::js::JsValue>& leases);
  // Serves one lease once (blocking); every outcome ends as a log line or silently. `shared`
  // is the tick's; none: a fresh one.
  void serve_lease(const base::js::JsValue& lease,
                   bool inline_serve,
                   std::shared_ptr<TickShared> shared = nullptr,
                   std::optional<RoundYield> yield = std::nullopt);
  // The homes with device ids looked up in each home's Cloud where missing (same order).
  [[nodiscard]] std::vector<HomeIdentity> discover_homes(const std::vector<HomeIdentity>& homes);
  // Logs a lease this process leaves to another server, once per lease and reason.
  void gate_log(const std::string& lease_id, const std::string& reason);
  // Lets go of this process's serve ownership of the lease.
  void release_owner(const std::string& lease_id);
  // The leases a once-round serves: owned, passing the gate and with a usable signer; the first
  // bad lease fails the whole call.
  [[nodiscard]] std::expected<ActiveLeases, std::string> gate_active_leases();
  // The configuration's own signer candidate, then one per Worker Home.
  [[nodiscard]] std::vector<SignerCandidate> signer_candidates(
      const std::vector<HomeIdentity>& homes) const;
  // The tick of a tick that started nothing.
  [[nodiscard]] SchedulerTick idle_tick() const;
  // Stores the gateway's rotated session token once; later calls do nothing.
  void set_live_session(std::string rotated);
  // The configuration with the live session applied.
  [[nodiscard]] config::ServeCfg live_cfg() const;
  // Stores the info sink once; later calls do nothing.
  void set_info(config::LogSink sink);
  // Starts the tick timer (every 0.5 s, ticks never overlap, run through `spawn`) and the presence
  // timer (every 30 s) on the I/O executor, each first firing one period after arming.
  void arm();
  // Stops the timers without quiescing (the host's stop).
  void disarm();
  // Quiesces the Dezi role once and for all: stops claiming, retires the presence, drains the
  // executing calls and logs why. Later calls do nothing.
  void quiesce(std::string reason);
  [[nodiscard]] bool enabled() const { return enabled_.load(); }

  [[nodiscard]] Scheduler& scheduler() { return scheduler_; }
  [[nodiscard]] const std::shared_ptr<transport::ClaimState>& claims() const { return claims_; }
  [[nodiscard]] std::size_t refusal_count() const;

private:
  void log(std::string_view line) const;
  void info(std::string_view line) const;
  void outcome(const std::string& lease_id,
               const std::expected<transport::Round, transport::RoundError>& r,
               bool inline_serve);

  HostDeps deps_;
  std::shared_ptr<transport::ClaimState> claims_;
  Scheduler scheduler_;
  mutable std::mutex gated_mutex_;
  std::map<std::string, std::string> gated_;  // guarded by gated_mutex_
  mutable std::mutex owners_mutex_;
  store::OwnerRegistry owners_;  // guarded by owners_mutex_
  mutable std::mutex elsewhere_mutex_;
  std::map<std::string, std::string> elsewhere_;  // guarded by elsewhere_mutex_
  struct Timers;
  std::shared_ptr<Timers> timers_;
  std::atomic<bool> enabled_{true};
  std::atomic<bool> quiesced_{false};
  mutable std::mutex settable_mutex_;
  std::optional<std::string> live_session_;  // guarded by settable_mutex_
  config::LogSink info_once_;                // guarded by settable_mutex_
  mutable std::mutex refusals_mutex_;
  Refusals refusals_;  // guarded by refusals_mutex_
};

}  // namespace local_gateway::satellite::brain_hand::serve::host
