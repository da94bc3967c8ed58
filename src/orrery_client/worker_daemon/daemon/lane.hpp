#pragma once
// A lane: one thread's pass over the kinds of work the daemon serves, with what the lane body
// receives (`Lane`), what it hands back after each unit (`UnitOutcome` to `Lane::settle`) and
// the report a batch's first lane gives the top-up.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/js/value.hpp"
#include "orrery_client/worker_daemon/daemon/auth.hpp"

namespace orrery_client::worker_daemon::daemon {

class Daemon;

// Work kinds, in poll order.
inline constexpr std::string_view kKindLeader = "leader";
inline constexpr std::string_view kKindInstruction = "instruction";
inline constexpr std::string_view kKindTask = "task";

// A one-shot channel of one boolean: the batch's first lane reports whether it claimed or did
// work. Internally locked.
class LaneReport {
public:
  // Sends `value` unless a value was sent; wakes the waiter.
  void send(bool value);
  // The sending end is gone without a value.
  void close();
  // Waits without a time limit; the value, or nothing when closed without one.
  [[nodiscard]] std::optional<bool> wait();

private:
  std::mutex mutex_;  // guards value_ and closed_
  std::condition_variable changed_;
  std::optional<bool> value_;
  bool closed_ = false;
};

// What one unit of work hands to `Lane::settle`.
struct UnitOutcome {
  std::optional<std::string> error;
  std::optional<std::string> pressure;
  std::optional<base::js::JsValue> detail;
  bool did_work = false;
  bool claimed = false;
};

// The answer of `Lane::settle`.
struct SettleResult {
  enum class Kind { HandBack, Continue, EndLane };
  Kind kind = Kind::Continue;
  std::string reason;       // HandBack
  bool did_work = false;    // Continue
  bool stop_batch = false;  // Continue
};

// The context a lane thread owns. Confined to its thread.
class Lane {
public:
  Lane(std::shared_ptr<LaneReport> report,
       std::vector<std::string> kinds,
       std::shared_ptr<Daemon> daemon,
       std::shared_ptr<const Auth> auth,
       std::shared_ptr<std::atomic<bool>> batch_stop,
       std::int64_t slot);

  // Settles one unit: reports a claim, applies pressure, routes a failure to the provider
  // failure handling.
  [[nodiscard]] SettleResult settle(const UnitOutcome& outcome);
  // Shrinks the pool when `text` names a pressure; prints the scale line of a scale-down.
  void note_pressure(std::string_view text);
  // The lane's last step: its report when still held, then the slot release.
  void finish();

  std::shared_ptr<LaneReport> report;
  std::vector<std::string> kinds;
  std::shared_ptr<Daemon> daemon;
  std::shared_ptr<const Auth> auth;
  std::shared_ptr<std::atomic<bool>> batch_stop;
  std::int64_t slot = 0;
  bool any_did_work = false;  // OR of the pass's did_work values
};

}  // namespace orrery_client::worker_daemon::daemon
