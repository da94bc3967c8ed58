#include "local_gateway/satellite/brain_hand/serve/pool.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace local_gateway::satellite::brain_hand::serve::pool {

std::shared_ptr<Pool> Pool::make(std::size_t capacity, Report report) {
  return std::make_shared<Pool>(Private{}, capacity, std::move(report));
}

Pool::Pool(Private, std::size_t capacity, Report report)
    : capacity_(std::max<std::size_t>(capacity, 1)), report_(std::move(report)) {}

void Pool::dispatch(std::string lease_id, std::string call_id, Job job) {
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back(Entry{std::move(lease_id), std::move(call_id), std::move(job)});
  }
  pump();
}

PoolState Pool::state() const {
  const std::lock_guard lock(mutex_);
  return PoolState{running_, queue_.size()};
}

void Pool::idle() const {
  std::unique_lock lock(mutex_);
  // The counts are tested under the lock the finishing job takes to change them, so a wake-up
  // between the test and the wait is never lost.
  idle_cv_.wait(lock, [&] { return running_ == 0 && queue_.empty(); });
}

void Pool::pump() {
  std::vector<Entry> starting;
  {
    const std::lock_guard lock(mutex_);
    while (running_ < capacity_ && !queue_.empty()) {
      starting.push_back(std::move(queue_.front()));
      queue_.pop_front();
      ++running_;
    }
  }
  // Threads are started outside the lock: nothing waits under it.
  for (auto& entry : starting) {
    auto self = shared_from_this();
    auto shared_entry = std::make_shared<Entry>(std::move(entry));
    try {
      std::thread([self, shared_entry]() mutable { self->run(std::move(*shared_entry)); }).detach();
    } catch (const std::system_error&) {
      // No thread could be had: the job runs here rather than being lost with its slot taken.
      run(std::move(*shared_entry));
    }
  }
}

void Pool::run(Entry entry) {
  std::optional<std::string> message;
  try {
    message = entry.job();
  } catch (...) {
    // A job that ends abnormally still frees its slot below; it has no message to report.
    message.reset();
  }
  entry.job = nullptr;  // the job's captures go before the slot is freed
  if (message && report_) {
    try {
      report_(entry.lease_id, entry.call_id, *message);
    } catch (...) {
      // A failing log sink must not keep the slot.
    }
  }
  finished();
}

void Pool::finished() {
  bool became_idle = false;
  {
    const std::lock_guard lock(mutex_);
    became_idle = running_ == 1 && queue_.empty();
    --running_;
  }
  pump();
  if (became_idle) {
    idle_cv_.notify_all();
  }
}

std::string execute_line(std::string_view lease_id,
                         std::string_view call_id,
                         std::string_view message) {
  std::string line(kExecuteLogPrefix);
  line.append(lease_id).append(" ").append(call_id).append(": ").append(message);
  return line;
}

Report log_report(LogSink sink) {
  return [sink = std::move(sink)](std::string_view lease_id, std::string_view call_id,
                                  std::string_view message) {
    if (sink) {
      sink(execute_line(lease_id, call_id, message));
    }
  };
}

}  // namespace local_gateway::satellite::brain_hand::serve::pool
