#pragma once
// A cancel flag that any holder may raise and that wakes the requests waiting on it at once,
// instead of leaving them to notice it at their next progress tick.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace http_client {

// Internally locked: raise() and the queries may be called from any thread. Shared by the
// canceller and the requests (hold it by shared_ptr); it must outlive every request given it.
class CancelSignal {
public:
  CancelSignal() = default;
  CancelSignal(const CancelSignal&) = delete;
  CancelSignal& operator=(const CancelSignal&) = delete;

  // Raises the flag and calls every registered waker once, on the calling thread. Idempotent.
  void raise();
  // Whether raise() was called.
  [[nodiscard]] bool raised() const { return raised_.load(std::memory_order_acquire); }
  // The flag itself, for code that polls (Request::cancel).
  [[nodiscard]] const std::atomic<bool>& flag() const { return raised_; }

  // Registers `wake` (it must not block and must stay callable until unsubscribed); calls it at
  // once when the flag is already raised. Returns the id for unsubscribe().
  [[nodiscard]] std::uint64_t subscribe(std::function<void()> wake);
  // Removes a waker; when it returns, the waker is not running and will not run.
  void unsubscribe(std::uint64_t id);

private:
  std::atomic<bool> raised_{false};
  std::mutex mu_;  // guards wakers_ and next_id_; held while wakers run
  std::map<std::uint64_t, std::function<void()>> wakers_;
  std::uint64_t next_id_ = 0;
};

}  // namespace http_client
