#pragma once
// The Dezi serve of Vuzed-Avov leases: the decisions taken before any call of a lease is claimed
// (the lease gate, the poller identity, the book of leases the Cloud refused) and the serve
// scheduler that starts at most one round per lease and keeps the working rounds within a limit.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/js/value.hpp"
#include "local_gateway/satellite/brain_hand/serve/config.hpp"

namespace local_gateway::satellite::brain_hand::serve {

// Reasons a lease is left to another server.
inline constexpr std::string_view kCapabilitiesNotNames =
    "its capabilities are not a list of names";
inline constexpr std::string_view kNarrowedScope =
    "it carries a narrowed workspace scope this port cannot read exactly: {}";
inline constexpr std::string_view kRootNotPath = "its workspace root is not a path";
inline constexpr std::string_view kOutsideStore = "the outside-workspace grant store: {}";

inline constexpr double kRefusalFirstMs = 5000;
inline constexpr double kRefusalMaxMs = 120000;

// One Worker Home found under the user's home directory, read from its config.json.
struct HomeIdentity {
  std::string home;
  std::string credential;  // its session, else its workerServiceToken, trimmed
  std::optional<std::string> cloud;
  std::optional<std::string> device_id;
  std::optional<std::string> worker_node_id;
  std::optional<std::string> session;
  std::optional<std::string> worker_service_token;
  std::optional<std::string> tenant_id;
  std::optional<std::string> signing_state_dir;
};

// The identity under which the relay polls a lease.
struct Poller {
  std::string cloud;
  std::string credential;
  std::optional<std::string> node;
  std::optional<std::string> device;
  friend bool operator==(const Poller&, const Poller&) = default;
};

// Whether the outside-workspace grant store can be read: none, or the reason it cannot. Blocks on
// file I/O.
using OutsideReadable = std::function<std::optional<std::string>(const std::filesystem::path&)>;

// None when this serve can serve `lease` exactly, else the reason. `outside_readable` may be empty
// (no grant store to check).
[[nodiscard]] std::optional<std::string> lease_gate(const base::js::JsValue& lease,
                                                    const std::filesystem::path& state_dir,
                                                    const OutsideReadable& outside_readable);
// The poller of `lease` under `cfg` or one of `homes`; none when no identity may poll it.
[[nodiscard]] std::optional<Poller> resolve_hand_serve_poll(const base::js::JsValue& lease,
                                                            const config::ServeCfg& cfg,
                                                            const std::vector<HomeIdentity>& homes);

// The book of leases the Cloud refused, with a doubling interval (5 s up to 120 s) before each is
// asked again. Not synchronised: callers hold their own lock around each call. Instants and
// intervals are milliseconds.
class Refusals {
public:
  // What `refused` reports: the interval now in force and whether the reason is new or changed.
  struct Booked {
    double every_ms;
    bool changed;
  };
  Booked refused(const std::string& lease_id, const std::string& message, double now_ms);
  // True while the lease has an entry whose interval has not run out at `now_ms`.
  [[nodiscard]] bool waiting(const std::string& lease_id, double now_ms) const;
  // Forgets the lease; true when it had an entry.
  bool answered(const std::string& lease_id);
  // Forgets every lease that is not the leaseId of one of `leases`.
  void retain(const std::vector<base::js::JsValue>& leases);
  [[nodiscard]] std::size_t size() const { return entries_.size(); }

private:
  struct Entry {
    std::string reason;
    double until_ms;
    double every_ms;
  };
  std::map<std::string, Entry> entries_;
};

// ---- scheduler ----

class Scheduler;

// Guard of a round waiting in a long poll: while it lives, the round does not hold a working
// slot. Dropping it takes the slot back (without a limit check).
class Parked {
public:
  Parked(std::shared_ptr<struct SchedulerInner> inner, std::string lease_id, std::uint64_t ticket);
  Parked(const Parked&) = delete;
  Parked& operator=(const Parked&) = delete;
  Parked(Parked&&) noexcept = default;
  Parked& operator=(Parked&&) noexcept = delete;
  ~Parked();

private:
  std::shared_ptr<struct SchedulerInner> inner_;
  std::string lease_id_;
  std::uint64_t ticket_;
};

// The outcome of one scheduler tick.
struct SchedulerTick {
  std::size_t started = 0;
  std::vector<std::string> skipped;   // running already, or listed twice
  std::vector<std::string> deferred;  // every working slot taken
  std::size_t in_flight = 0;          // running rounds, parked ones included
  std::size_t limit = 0;
};

// The state behind one scheduler, guarded by `mutex`.
struct SchedulerInner {
  std::mutex mutex;
  std::map<std::string, std::uint64_t> running;     // guarded by mutex
  std::map<std::string, std::uint64_t> parked;      // guarded by mutex
  std::map<std::string, std::uint64_t> last_start;  // guarded by mutex
  std::uint64_t next_start = 0;                     // guarded by mutex
  std::uint64_t next_ticket = 0;                    // guarded by mutex
  std::size_t limit = 1;

  // Working slots taken: running rounds not parked under the same ticket. Caller holds mutex.
  [[nodiscard]] std::size_t busy_locked() const;
};

// ---- tick gating (the command-line loop holds every round of a tick at a common point) ----

// The state a tick gate shares with its rounds.
struct GateState {
  std::atomic<bool> open{false};
};

// One round's report that it reached its yield point; the loop waits for every report of a tick.
class YieldReceiver {
public:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool sent = false;     // guarded by mutex
    bool dropped = false;  // guarded by mutex: the sending side is gone
  };
  explicit YieldReceiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
  // Blocks until the round fired or its sending side is gone, at most `limit`; true when either.
  bool wait_for(std::chrono::milliseconds limit) const;

private:
  std::shared_ptr<State> state_;
};

// A round's one-shot yield signal and its view of the tick's gate. Copies share one signal.
class RoundYield {
public:
  // A signal and its receiver, holding the gate's receiving handle.
  [[nodiscard]] static std::pair<RoundYield, YieldReceiver> make(std::shared_ptr<GateState> gate);
  // Sends the one message; later calls do nothing.
  void fire() const;
  // Fires, then waits (without blocking the executor) until the gate is open or gone.
  [[nodiscard]] boost::asio::awaitable<void> pass() const;

private:
  struct Sender;
  std::shared_ptr<Sender> sender_;
  std::shared_ptr<GateState> gate_;
};

// The sending side of a tick's gate: rounds wait on it until the loop opens it.
class TickGate {
public:
  TickGate() : state_(std::make_shared<GateState>()) {}
  [[nodiscard]] std::shared_ptr<GateState> handle() const { return state_; }
  // Lets every waiting round pass.
  void open() && { state_->open.store(true); }

private:
  std::shared_ptr<GateState> state_;
};

// What the command-line loop hands a tick: the gate's handle and the receivers of started rounds.
struct YieldCollector {
  std::shared_ptr<GateState> gate;
  std::mutex mutex;
  std::vector<YieldReceiver> receivers;  // guarded by mutex
};

// Starts a task; the task must run to its end even when the caller forgets it. Any thread.
using Spawn = std::function<void(std::function<void()>)>;
// One round of a lease: the lease document, its id and its yield signal (with a collector only).
// Runs on a spawned task.
using RoundFn = std::function<void(const base::js::JsValue& lease,
                                   const std::string& lease_id,
                                   const std::optional<RoundYield>& yield)>;

// Chooses, tick by tick, which leases get a serve round now: one round per lease at a time, at
// most `limit` rounds holding a working slot, the lease that started longest ago first. Copies
// share one state; internally locked.
class Scheduler {
public:
  // A limit below 1 becomes 1.
  Scheduler(std::size_t limit, Spawn spawn);

  // Starts rounds for the chosen leases of `leases` (documents whose leaseId is truthy).
  SchedulerTick run_tick(std::vector<base::js::JsValue> leases,
                         const RoundFn& round,
                         const std::shared_ptr<YieldCollector>& collector = nullptr);
  // Running rounds, parked ones included.
  [[nodiscard]] std::size_t in_flight() const;
  // Working slots taken.
  [[nodiscard]] std::size_t busy() const;
  [[nodiscard]] std::size_t limit() const { return inner_->limit; }
  // Parks the running round of `lease_id` while it waits in a long poll; none when no round runs.
  [[nodiscard]] std::optional<Parked> park(const std::string& lease_id) const;

private:
  std::shared_ptr<SchedulerInner> inner_;
  Spawn spawn_;
};

// The JavaScript text of a lease's leaseId when it is truthy (lone surrogates as U+FFFD); none
// for a document that is not an object or whose leaseId is falsy.
[[nodiscard]] std::optional<std::string> scheduled_lease_id(const base::js::JsValue& lease);

}  // namespace local_gateway::satellite::brain_hand::serve
