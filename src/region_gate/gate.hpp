#pragma once
// `BrainRegionGate`: the device's current verdict on the region its AI traffic leaves from. It
// runs the region sources over one egress route, decides against the allowlist, persists an
// allowed verdict, checks again on expiry, network change and sleep, refuses AI work while the
// verdict is not allowed, and reports changes to its listeners. Internally locked; shared
// (std::shared_ptr) by its background loop and every request path, on any thread.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "base/clock.hpp"
#include "region_gate/allowlist.hpp"
#include "region_gate/egress_source.hpp"
#include "region_gate/error.hpp"
#include "region_gate/events.hpp"
#include "region_gate/verdict.hpp"

namespace region_gate::gate {


// The setting of an allowed verdict's lifetime.
inline constexpr std::string_view kTtlSetting = "ORRERY_BRAIN_REGION_TTL_MS";
// Reasons the gate itself gives.
inline constexpr std::string_view kNotChecked = "not_checked";
inline constexpr std::string_view kStale = "stale";
inline constexpr std::string_view kProviderRefusal = "provider_refusal";
// Prefix of the stored fingerprint after a detected sleep.
inline constexpr std::string_view kSleptPrefix = "slept:";
// The document reported where no gate applies.
inline constexpr std::string_view kNotApplicable = "not_applicable";
inline constexpr std::string_view kLoopbackControlPlane = "loopback_control_plane";

// The largest ttl the gate accepts, and the multiple of the loop period after which a late tick
// means the machine slept.
inline constexpr std::uint64_t kMaxTtlMs = 900'000;
inline constexpr std::int64_t kSleepPeriods = 4;

// The settings of one gate; copied into the gate at construction.
struct GateConfig {
  std::optional<std::filesystem::path> state_path;        // none: the verdict is not persisted
  policy::EgressRoute route;                                      // direct by default
  std::shared_ptr<const allowlist::Allowlist> allowlist;  // the built-in list by default
  std::uint64_t ttl_ms = 600'000;
  std::uint64_t negative_ttl_ms = 60'000;
  std::uint64_t lookup_timeout_ms = 4000;
  std::uint64_t retry_delay_ms = 400;
  std::uint32_t attempts = 3;

  // The defaults, with `ttl_ms` read from ORRERY_BRAIN_REGION_TTL_MS now.
  [[nodiscard]] static GateConfig defaults();
};

// Waits a number of milliseconds. Implementations are shared and callable from any thread.
class Sleeper {
public:
  virtual ~Sleeper() = default;
  // Completes after `duration` on the caller's executor.
  [[nodiscard]] virtual boost::asio::awaitable<void> sleep(
      std::chrono::milliseconds duration) const = 0;
};

// Waits on a timer of the caller's executor.
class TimerSleeper final : public Sleeper {
public:
  // Sleeper
  [[nodiscard]] boost::asio::awaitable<void> sleep(
      std::chrono::milliseconds duration) const override;
};

// The network fingerprint; called from any thread, sometimes with the gate's lock held, so it
// must not call back into the gate.
using FingerprintHook = std::function<std::string()>;
// The Cloud endpoint handed to the sources, read once per check.
using CloudEndpointHook = std::function<std::optional<std::string>()>;
// Milliseconds the machine has spent suspended so far; any thread.
using SuspendedHook = std::function<std::int64_t()>;

// The gate's replaceable collaborators, shared with every per-route gate made from it.
struct GateHooks {
  std::shared_ptr<const base::Clock> clock;  // wall time of stamps and expiry
  FingerprintHook fingerprint;
  CloudEndpointHook cloud_endpoint;
  std::shared_ptr<const Sleeper> sleeper;  // the pause between attempts
  SuspendedHook suspended;                  // the background loop's second sleep test

  // The process's clock, the fingerprint of this machine's interfaces and proxy variables
  // (computed afresh on every call), no Cloud endpoint, a timer sleeper, the system's
  // suspended time.
  [[nodiscard]] static GateHooks defaults();
};

// The fingerprint of the host's interfaces and the process's proxy variables, now.
[[nodiscard]] std::string host_fingerprint();

using SourceList = std::vector<std::shared_ptr<const egress_source::EgressSource>>;

// One check at a time: an asynchronous lock with one permit, granted in request order.
// Internally locked; waiters resume on their own executor.
class CheckPermit {
public:
  CheckPermit() = default;
  CheckPermit(const CheckPermit&) = delete;
  CheckPermit& operator=(const CheckPermit&) = delete;

  // Completes once the permit is this caller's; it must call `release` exactly once after.
  [[nodiscard]] boost::asio::awaitable<void> acquire();
  // Hands the permit to the next waiter, or frees it.
  void release();

private:
  struct Waiter;
  std::mutex mutex_;  // guards held_ and waiters_
  bool held_ = false;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

// The handle of a background loop: destroying it or calling `abort` stops the loop at its next
// wait. Movable, not copyable.
class LoopHandle {
public:
  LoopHandle() = default;
  explicit LoopHandle(std::function<void()> stop) : stop_(std::move(stop)) {}
  LoopHandle(LoopHandle&& other) noexcept : stop_(std::exchange(other.stop_, nullptr)) {}
  LoopHandle& operator=(LoopHandle&& other) noexcept;
  LoopHandle(const LoopHandle&) = delete;
  LoopHandle& operator=(const LoopHandle&) = delete;
  ~LoopHandle() { abort(); }

  // Stops the loop; later calls do nothing.
  void abort();

private:
  std::function<void()> stop_;
};

class BrainRegionGate : public std::enable_shared_from_this<BrainRegionGate> {
public:
  // A gate with no verdict, generation 0, a free permit and a listener list of its own; the
  // configured ttl is held within 1 ms .. 15 min.
  [[nodiscard]] static std::shared_ptr<BrainRegionGate> create(SourceList sources,
                                                               GateConfig config,
                                                               GateHooks hooks);

  // A gate for another route: same sources, settings, hooks and listener list; no state file;
  // its own state and permit.
  [[nodiscard]] std::shared_ptr<BrainRegionGate> for_route(policy::EgressRoute route) const;

  BrainRegionGate(const BrainRegionGate&) = delete;
  BrainRegionGate& operator=(const BrainRegionGate&) = delete;

  // The clock's wall time in ms since 1970 (0 before).
  [[nodiscard]] std::int64_t now() const;
  // The fingerprint hook's answer.
  [[nodiscard]] std::string fingerprint() const;
  [[nodiscard]] const std::string& list_version() const;
  [[nodiscard]] const GateConfig& config() const { return config_; }
  [[nodiscard]] const policy::EgressRoute& route() const { return config_.route; }

  // The verdict as callers must see it: "not_checked" when none is held, "stale" for an
  // expired allowed one. Restores a trusted state file first. Blocks briefly on that file.
  [[nodiscard]] verdict::Verdict verdict();
  // `verdict` as the public document.
  [[nodiscard]] verdict::PublicVerdict report();
  // Why a check is needed now ("start", "network_change", "expired", "recheck"), or none.
  [[nodiscard]] std::optional<std::string> due();

  // Runs the sources (coalescing with a check already running) and records the verdict.
  [[nodiscard]] boost::asio::awaitable<verdict::Verdict> check(std::string cause);
  // Checks when due; then `verdict`.
  [[nodiscard]] boost::asio::awaitable<verdict::Verdict> ensure();
  // `ensure`; the verdict when allowed, else the refusal (reported as "request_refused").
  // (The name avoids the assert macro.)
  [[nodiscard]] boost::asio::awaitable<std::expected<verdict::Verdict, error::Refusal>>
  assert_allowed();

  // Starts the re-check loop on `executor`: a "start" check, then every `period` the sleep
  // tests (`note_tick`, `note_suspend`) and a check when due. `wake`, when given, is awaited
  // beside the period and ends a wait early when it completes (a network change signal).
  [[nodiscard]] LoopHandle start(boost::asio::any_io_executor executor,
                                 std::chrono::milliseconds period,
                                 std::function<boost::asio::awaitable<void>()> wake = nullptr);
  // Marks the stored fingerprint as slept when more than four periods passed since `previous`;
  // returns the clock reading.
  std::int64_t note_tick(std::int64_t previous, std::uint64_t period_ms);
  // Marks the stored fingerprint as slept (unless it already is) when the suspended time grew
  // by more than one period since `previous`, a reading of the suspended hook; returns the
  // hook's reading now. Catches a sleep the wall clock hides (set back, or stepped meanwhile).
  std::int64_t note_suspend(std::int64_t previous, std::uint64_t period_ms);

  // Blocks the gate with a "provider_refusal" verdict when `error` is a provider's refusal by
  // region; whether it was.
  bool observe_provider_error(const nlohmann::json& error);
  // Records `verdict` (persisting it when a state path is set) and reports a change of kind,
  // country or reason as "verdict_changed" with `cause`.
  verdict::Verdict set(verdict::Verdict verdict, std::string_view cause);

  // Listeners (shared with the per-route gates).
  std::uint64_t on_event(events::Listener listener);
  void emit(const events::GateEvent& event) const;

private:
  struct State {
    std::optional<verdict::Verdict> verdict;
    std::optional<std::string> fingerprint;
    std::uint64_t generation = 0;
  };

  BrainRegionGate(std::shared_ptr<const SourceList> sources,
                  GateConfig config,
                  GateHooks hooks,
                  std::shared_ptr<events::Listeners> listeners);

  void restore_locked(const std::unique_lock<std::mutex>& lock);
  void persist(const verdict::Verdict& verdict) const;
  [[nodiscard]] boost::asio::awaitable<std::vector<verdict::Observation>> attempt(
      const egress_source::ObservationContext& context) const;
  [[nodiscard]] static boost::asio::awaitable<void> loop(
      std::shared_ptr<BrainRegionGate> self,
      std::chrono::milliseconds period,
      std::function<boost::asio::awaitable<void>()> wake);

  std::shared_ptr<const SourceList> sources_;
  GateConfig config_;
  GateHooks hooks_;
  std::shared_ptr<events::Listeners> listeners_;
  CheckPermit permit_;
  mutable std::mutex mutex_;  // guards state_
  State state_;
};

// The gate of a running Worker, daemon or gateway: the production sources, the default settings
// with `state_path` and `route` replaced, and the default hooks with `cloud_endpoint` replaced.
// Reads ORRERY_BRAIN_REGION_TTL_MS now; makes no request until a check runs.
[[nodiscard]] std::shared_ptr<BrainRegionGate> production_gate(std::filesystem::path state_path,
                                                               policy::EgressRoute route,
                                                               CloudEndpointHook cloud_endpoint);

// {"schema": "orrery.brain-region.v1", "verdict": "not_applicable", "reason":
// "loopback_control_plane"}: the report where no gate applies.
[[nodiscard]] nlohmann::json brain_region_not_applicable();

}  // namespace region_gate::gate
