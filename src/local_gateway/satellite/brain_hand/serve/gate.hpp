#pragma once
// The serve gate: a process-wide registry in which the gateway's armed serve loop registers its
// observer (released when the satellite stops), and the JavaScript timer-delay rule the drains
// use while they wait for running calls to finish.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace local_gateway::satellite::brain_hand::serve::gate {

// The largest delay a JavaScript timer honours, in milliseconds.
inline constexpr double kMaxTimerDelayMs = 2147483647.0;

// One registered serve loop.
struct Observer {
  std::function<void(std::string_view reason)> quiesce;  // the serve loop's quiesce trigger
  std::shared_ptr<void> serve;                           // keeps the serve loop alive
  std::function<std::size_t()> busy;                     // the busy probe
  std::uint64_t id = 0;
};

// The registration of one observer; releasing it removes the observer once.
class GateRelease {
public:
  explicit GateRelease(std::uint64_t id) : id_(id) {}
  GateRelease(const GateRelease&) = delete;
  GateRelease& operator=(const GateRelease&) = delete;

  // Removes the observer from the registry; later calls do nothing.
  void release();
  [[nodiscard]] std::uint64_t id() const { return id_; }
  [[nodiscard]] bool released() const { return released_.load(); }

private:
  std::uint64_t id_;
  std::atomic<bool> released_{false};
};

// Registers an observer under the next id.
[[nodiscard]] std::shared_ptr<GateRelease> observe(
    std::function<void(std::string_view reason)> quiesce,
    std::shared_ptr<void> serve,
    std::function<std::size_t()> busy);

// The ids of the registered observers, in registration order.
[[nodiscard]] std::vector<std::uint64_t> observer_ids();

// The time to sleep for a delay of `ms` milliseconds by the JavaScript timer rule: whole
// microseconds of `ms` when 1 <= ms <= 2147483647, else one millisecond (NaN included).
[[nodiscard]] std::chrono::microseconds node_timer_delay(double ms);

}  // namespace local_gateway::satellite::brain_hand::serve::gate
