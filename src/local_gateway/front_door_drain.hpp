#pragma once
// The front door's drain at a live-update handover: counts the mutating requests in flight,
// marks the closing phase (every answer then asks the client to close), triggers the server's
// graceful shutdown, learns when the server has served out, and runs the handover's wait, which
// never lets go before every mutating request has been answered.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "http_server/request.hpp"
#include "http_server/response.hpp"
#include "http_server/server.hpp"

namespace local_gateway::front_door_drain {

inline constexpr std::string_view kStillRunningPrefix = "[gateway] front door: ";
inline constexpr std::chrono::milliseconds kPollStep{50};
inline constexpr std::chrono::seconds kReportEvery{10};
inline constexpr std::chrono::seconds kLastWait{2};
// The deadline the gateway mode gives finish() at a handover.
inline constexpr std::chrono::seconds kHandoverDeadline{10};

// The line the gateway mode writes to stderr when finish() returned false: answers to safe
// requests still streaming after `deadline` are cut.
[[nodiscard]] std::string handover_cut_line(std::chrono::seconds deadline);

// A boolean with one writer and any number of waiting readers; each reader sees the latest
// value. Internally locked; waiters must run on a strand or single-threaded executor.
class WatchedFlag {
public:
  // Sleeps for the duration given (a steady timer, or a test's fake).
  using Sleep = std::function<boost::asio::awaitable<void>(std::chrono::milliseconds)>;

  WatchedFlag();
  WatchedFlag(const WatchedFlag&) = delete;
  WatchedFlag& operator=(const WatchedFlag&) = delete;

  // Sets the value to true and wakes every waiter.
  void set();
  [[nodiscard]] bool get() const { return value_.load(); }
  // Completes once the value is true (at once when it already is).
  [[nodiscard]] boost::asio::awaitable<void> wait_true();
  // Completes once the value is true or `sleep(limit)` has completed: the value then.
  [[nodiscard]] boost::asio::awaitable<bool> wait_true_within(std::chrono::milliseconds limit,
                                                              const Sleep& sleep);

private:
  struct Waiters;
  std::atomic<bool> value_{false};
  std::shared_ptr<Waiters> waiters_;  // shared with the wake-ups posted to waiters
};

// Where the handover's wait sleeps and reports; the defaults use a steady timer and stderr.
struct DrainTiming {
  WatchedFlag::Sleep sleep;
  std::function<void(std::string_view line)> report;
};

class Drain;

// Counts one mutating request while alive. Move-only.
class Mutating {
public:
  // Adds one to `drain`'s counter; `drain` must outlive the guard.
  [[nodiscard]] static Mutating enter(Drain& drain);
  Mutating(Mutating&& other) noexcept : drain_(std::exchange(other.drain_, nullptr)) {}
  Mutating& operator=(Mutating&&) = delete;
  Mutating(const Mutating&) = delete;
  ~Mutating();

private:
  explicit Mutating(Drain& drain) : drain_(&drain) {}
  Drain* drain_;
};

// The drain state. Internally synchronised (atomics, sequentially consistent); no lock is held
// while a request is handled. Open, then closing, then stopping, then served out; never reset.
class Drain {
public:
  explicit Drain(DrainTiming timing = {});
  Drain(const Drain&) = delete;
  Drain& operator=(const Drain&) = delete;

  void begin_closing() { closing_.store(true); }
  [[nodiscard]] bool closing() const { return closing_.load(); }
  [[nodiscard]] std::uint64_t mutating_in_flight() const { return in_flight_.load(); }
  // The server has finished: wakes closed_within's waiters.
  void served_out() { served_out_.set(); }

  // Request layer: a mutating request (any method but OPTIONS, GET, HEAD, TRACE) counts from
  // its start until its answer has been written or abandoned; others pass untouched.
  [[nodiscard]] boost::asio::awaitable<http_server::Response> track(
      http_server::Request request,
      const http_server::Handler& next);
  // Answer layer: while closing, the answer's `connection` header becomes "close".
  [[nodiscard]] http_server::Response mark_closing(http_server::Response answer) const;
  // `handler` with both layers around it; the drain must outlive the result.
  [[nodiscard]] http_server::Handler wrap(http_server::Handler handler);

  // Completes when the front door is to stop accepting (the server's shutdown trigger).
  [[nodiscard]] boost::asio::awaitable<void> shutdown_requested();
  // True when the server served out within `limit` (at once when it already has).
  [[nodiscard]] boost::asio::awaitable<bool> closed_within(std::chrono::milliseconds limit);
  // The handover wait: closing, stop, the server within `deadline`; else every mutating request
  // (no upper bound, a report every 10 s), then the server within 2 more seconds.
  [[nodiscard]] boost::asio::awaitable<bool> finish(std::chrono::milliseconds deadline);

private:
  friend class Mutating;
  DrainTiming timing_;
  WatchedFlag stop_;
  WatchedFlag served_out_;
  std::atomic<std::uint64_t> in_flight_{0};
  std::atomic<bool> closing_{false};
};

// The process-wide drain, created on first use.
[[nodiscard]] Drain& drain();

}  // namespace local_gateway::front_door_drain
