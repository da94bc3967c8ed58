#pragma once
// The execution pool of the Dezi serve loop: the admitted work of serve rounds (executions of
// admitted calls, redeliveries of owed results) runs here in first-come order with a fixed bound
// on how many run at once. Each started job runs on a thread of its own, never on an
// asynchronous worker, because tools block. Others ask whether the Dezi is busy and can wait
// until the pool falls idle.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace local_gateway::satellite::brain_hand::serve::pool {

inline constexpr std::string_view kExecuteLogPrefix = "[gateway] vuzed-avov execute ";
// The most jobs that run at once when nothing is configured.
inline constexpr std::size_t kDefaultCapacity = 256;

// A job: blocking work that ends with an optional message about its outcome.
using Job = std::function<std::optional<std::string>()>;
// Receives a job's message with the job's lease id and call id.
using Report =
    std::function<void(std::string_view lease_id, std::string_view call_id, std::string_view)>;
// One log sink line taker.
using LogSink = std::function<void(std::string_view line)>;

// One queued job.
struct Entry {
  std::string lease_id;
  std::string call_id;
  Job job;
};

// Running and queued counts, read together.
struct PoolState {
  std::size_t running = 0;
  std::size_t queued = 0;
  bool operator==(const PoolState&) const = default;
};

// The pool. Shared: every running job holds the pool alive until its bookkeeping is done.
class Pool : public std::enable_shared_from_this<Pool> {
public:
  // A pool that runs at most `capacity` jobs at once (raised to 1 when below 1).
  [[nodiscard]] static std::shared_ptr<Pool> make(std::size_t capacity, Report report);

  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool() = default;

  // Appends a job at the back of the queue and starts what may start. Never waits for the job.
  void dispatch(std::string lease_id, std::string call_id, Job job);
  // (running, queued), read under the lock.
  [[nodiscard]] PoolState state() const;
  // Blocks until nothing runs and nothing is queued; returns at once when that already holds.
  // Must not be called from a job of this pool.
  void idle() const;
  [[nodiscard]] std::size_t capacity() const { return capacity_; }

private:
  struct Private {};

public:
  Pool(Private, std::size_t capacity, Report report);

private:
  // Starts queued jobs while fewer than `capacity` run.
  void pump();
  void run(Entry entry);
  void finished();

  const std::size_t capacity_;
  const Report report_;
  mutable std::mutex mutex_;
  mutable std::condition_variable idle_cv_;
  std::deque<Entry> queue_;
  std::size_t running_ = 0;
};

// The line a job's message makes in the serve log.
[[nodiscard]] std::string execute_line(std::string_view lease_id,
                                       std::string_view call_id,
                                       std::string_view message);
// The serve loop's report function: one execute line per message into `sink`.
[[nodiscard]] Report log_report(LogSink sink);

}  // namespace local_gateway::satellite::brain_hand::serve::pool
