#include "local_gateway/satellite/brain_hand/serve/gate.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <mutex>
#include <utility>

namespace local_gateway::satellite::brain_hand::serve::gate {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<Observer> observers;
};

Registry& registry() {
  static Registry* const instance = new Registry();  // process-wide; never destroyed
  return *instance;
}

std::atomic<std::uint64_t>& next_observer() {
  static std::atomic<std::uint64_t> counter{1};
  return counter;
}

}  // namespace

void GateRelease::release() {
  if (released_.exchange(true)) {
    return;
  }
  std::vector<Observer> removed;  // destroyed outside the lock: the serve loop may go with it
  {
    Registry& reg = registry();
    const std::lock_guard lock(reg.mutex);
    auto keep = std::stable_partition(reg.observers.begin(), reg.observers.end(),
                                      [&](const Observer& o) { return o.id != id_; });
    std::move(keep, reg.observers.end(), std::back_inserter(removed));
    reg.observers.erase(keep, reg.observers.end());
  }
}

std::shared_ptr<GateRelease> observe(std::function<void(std::string_view reason)> quiesce,
                                     std::shared_ptr<void> serve,
                                     std::function<std::size_t()> busy) {
  const std::uint64_t id = next_observer().fetch_add(1);
  {
    Registry& reg = registry();
    const std::lock_guard lock(reg.mutex);
    reg.observers.push_back(Observer{std::move(quiesce), std::move(serve), std::move(busy), id});
  }
  return std::make_shared<GateRelease>(id);
}

std::vector<std::uint64_t> observer_ids() {
  Registry& reg = registry();
  const std::lock_guard lock(reg.mutex);
  std::vector<std::uint64_t> ids;
  ids.reserve(reg.observers.size());
  for (const auto& o : reg.observers) {
    ids.push_back(o.id);
  }
  return ids;
}

std::chrono::microseconds node_timer_delay(double ms) {
  if (!(ms >= 1.0 && ms <= kMaxTimerDelayMs)) {
    return std::chrono::milliseconds(1);
  }
  return std::chrono::microseconds(static_cast<std::int64_t>(std::floor(ms * 1000.0)));
}

}  // namespace local_gateway::satellite::brain_hand::serve::gate
