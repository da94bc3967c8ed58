#pragma once
// The cancellation watch of admitted calls: the one question to the Cloud whether a call was
// withdrawn (its audit entry), how the answer becomes a verdict (stop, go on, unknown), and the
// ways serve code asks it while a call waits or runs: blocking probes (every time, at most every
// 100 ms with a latch, at most once a second) and a stop watcher raced against a tool's work.
// Nothing here keeps state between questions, logs or counts failures: every failure is unknown.

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/js/value.hpp"
#include "local_gateway/satellite/brain_hand/serve/transport_admitted.hpp"

namespace base {
class Clock;
}  // namespace base

namespace local_gateway::satellite::brain_hand::serve::transport {

inline constexpr std::string_view kAuditPathPrefix = "/api/vuzed-avov/leases/";
inline constexpr std::string_view kAuditPathMiddle = "/audit?callId=";
// The periods of the throttled probes and the stop watcher.
inline constexpr std::chrono::milliseconds kSearchProbePeriod{100};
inline constexpr std::chrono::seconds kBatchProbePeriod{1};
inline constexpr std::chrono::milliseconds kWatchPeriod{100};

// The lease relay as the cancellation question uses it.
class AuditRelay {
public:
  virtual ~AuditRelay() = default;
  // GET `path` (path and query) on the lease's Cloud with the lease's authorization, no body and
  // no deadline: the decoded JSON answer, or the relay's error code. Blocking; thread-safe.
  [[nodiscard]] virtual std::expected<base::js::JsValue, std::string> get(
      std::string_view path) = 0;
};

// The audit path of a call: both ids percent-encoded as encodeURIComponent does.
[[nodiscard]] std::string audit_path(std::string_view lease_id, std::string_view call_id);

// The verdict the audit answer `body` gives for `call_id`; `paid` is the call's validated
// paid-execution record (null for a plain call), `now_ms` the wall clock.
[[nodiscard]] CancelVerdict audit_verdict(const base::js::JsValue& body,
                                          std::string_view call_id,
                                          const base::js::JsValue* paid,
                                          double now_ms);

// Asks the Cloud once. A call id holding a lone surrogate sends nothing and gives unknown; so
// does every relay error. Blocking.
[[nodiscard]] CancelVerdict should_cancel(AuditRelay& relay,
                                          std::string_view lease_id,
                                          std::string_view call_id,
                                          const base::js::JsValue* paid,
                                          double now_ms);

// The milliseconds of a deadline text in canonical time form (toISOString's, years beyond
// 0..9999 as a sign and six digits), or nothing for any other text.
[[nodiscard]] std::optional<double> deadline_ms(std::string_view text);

// One plain question for a call (no paid record).
using AskCancel = std::function<CancelVerdict()>;

// A blocking probe that asks on every invocation; true only for stop.
[[nodiscard]] std::function<bool()> unthrottled_probe(AskCancel ask);

// The file search's probe: asks at most every 100 ms (the first time 100 ms after it was made)
// and stays true after its first stop. One thread at a time.
class LatchedProbe {
public:
  LatchedProbe(AskCancel ask, const base::Clock& clock);
  bool operator()();

private:
  AskCancel ask_;
  const base::Clock& clock_;
  std::chrono::steady_clock::time_point next_;
  bool latched_ = false;
};

// The batch steps' probe: asks at most once a second, the first time one second after it was
// made; concurrent invocations wait for a question in flight and then see the fresh instant.
class SecondProbe {
public:
  SecondProbe(AskCancel ask, const base::Clock& clock);
  bool operator()();

private:
  AskCancel ask_;
  const base::Clock& clock_;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point last_;
};

// Asks every 100 ms (the first time at once; each pause starts after the previous answer) on a
// thread of its own until a stop verdict arrives, then calls `on_stop` once. Unknown counts as go
// on. Dismissing it (or destroying it) ends the watch; a question in flight is waited for.
class StopWatcher {
public:
  StopWatcher(AskCancel ask,
              std::function<void()> on_stop,
              std::chrono::milliseconds period = kWatchPeriod);
  StopWatcher(const StopWatcher&) = delete;
  StopWatcher& operator=(const StopWatcher&) = delete;
  ~StopWatcher();

  // Whether a stop verdict arrived.
  [[nodiscard]] bool stopped() const;
  // Ends the watch; nothing is asked afterwards.
  void dismiss();

private:
  void run(AskCancel ask, std::function<void()> on_stop, std::chrono::milliseconds period);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool dismissed_ = false;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace local_gateway::satellite::brain_hand::serve::transport
