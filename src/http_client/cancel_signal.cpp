#include "http_client/cancel_signal.hpp"

#include <utility>

namespace http_client {

void CancelSignal::raise() {
  std::lock_guard lock(mu_);
  if (raised_.exchange(true, std::memory_order_acq_rel)) {
    return;
  }
  for (const auto& [id, wake] : wakers_) {
    wake();
  }
}

std::uint64_t CancelSignal::subscribe(std::function<void()> wake) {
  std::lock_guard lock(mu_);
  const std::uint64_t id = next_id_++;
  if (raised()) {
    wake();
  }
  wakers_.emplace(id, std::move(wake));
  return id;
}

void CancelSignal::unsubscribe(std::uint64_t id) {
  std::lock_guard lock(mu_);
  wakers_.erase(id);
}

}  // namespace http_client
