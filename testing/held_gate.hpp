#pragma once
// A gate an operation stops at until the test opens it: a slow operation on demand, for tests of
// what else keeps going while one waits. Thread-safe.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace orrery_testing {

class HeldGate {
public:
  HeldGate() = default;
  HeldGate(const HeldGate&) = delete;
  HeldGate& operator=(const HeldGate&) = delete;
  // Opens the gate, so no caller stays blocked past the test.
  ~HeldGate() { open(); }

  // What the operation calls: counts its arrival, then blocks until the gate is open. The
  // function refers to this gate, which must outlive every call.
  [[nodiscard]] std::function<void()> hook() {
    return [this] {
      std::unique_lock lock(mu_);
      ++arrived_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return open_; });
    };
  }
  // Waits (at most `limit`) until `count` callers have arrived; true when they have.
  [[nodiscard]] bool wait_arrived(int count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, limit, [&] { return arrived_ >= count; });
  }
  // Lets every waiting and later caller through.
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    changed_.notify_all();
  }
  // Closes the gate again for later callers.
  void close() {
    std::lock_guard lock(mu_);
    open_ = false;
  }

private:
  std::mutex mu_;  // guards arrived_ and open_
  std::condition_variable changed_;
  int arrived_ = 0;
  bool open_ = false;
};

}  // namespace orrery_testing
