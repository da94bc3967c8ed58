#pragma once
// The serve object a device process builds once to serve the Vuzed-Avov leases naming its Dezi:
// the tick over the local lease store, the leases of this control plane, and the serve of one
// lease (back-off, poller, lease gate, serve owner, serve lock, one round, its outcome). Shared
// by the hosts' timers, ticks and serves in flight; its maps are each internally locked.

#include <cstddef>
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

namespace local_gateway::satellite::brain_hand::serve::host {

inline constexpr double kLockWaitMs = 2000;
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
inline constexpr std::string_view kRefused =
    "[gateway] vuzed-avov serve {}: {} (asked again less often while Cloud refuses it, now every "
    "{} s)";
}  // namespace text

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
  // The outside-workspace grant store check; may be empty.
  OutsideReadable outside_readable;
  // The Worker Home identities of the user; may be empty.
  std::function<std::vector<HomeIdentity>()> homes;
  // Stops the native commands bound to a lease; may be empty.
  std::function<void(const std::string& lease_id)> stop_binding;
  // A second sink for info lines; empty: the log sink.
  config::LogSink info;
};

class BrainHandServe : public std::enable_shared_from_this<BrainHandServe> {
public:
  explicit BrainHandServe(HostDeps deps);
  BrainHandServe(const BrainHandServe&) = delete;
  BrainHandServe& operator=(const BrainHandServe&) = delete;

  // One tick: lists the hand leases, keeps this control plane's, trims the refusal book and
  // hands them to the scheduler. Never fails; problems are logged.
  SchedulerTick tick();
  // The leases of this control plane, in input order; others are logged once per scope.
  [[nodiscard]] std::vector<base::js::JsValue> own_leases(
      const std::vector<base::js::JsValue>& leases);
  // Serves one lease once (blocking); every outcome ends as a log line or silently.
  void serve_lease(const base::js::JsValue& lease, bool inline_serve);
  // Logs a lease this process leaves to another server, once per lease and reason.
  void gate_log(const std::string& lease_id, const std::string& reason);
  // Lets go of this process's serve ownership of the lease.
  void release_owner(const std::string& lease_id);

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
  mutable std::mutex refusals_mutex_;
  Refusals refusals_;  // guarded by refusals_mutex_
};

}  // namespace local_gateway::satellite::brain_hand::serve::host
