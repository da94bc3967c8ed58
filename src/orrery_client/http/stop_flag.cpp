#include "orrery_client/http/stop_flag.hpp"

#include <list>
#include <mutex>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orrery_client::http {

namespace asio = boost::asio;

namespace {

// One waiter's wake-up: a one-slot channel, so a set() that comes before the waiter has started
// to receive is kept, and the wake-up resumes the waiter on its own executor.
using Wakeup = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

}  // namespace

struct StopFlag::Inner {
  std::mutex mutex;
  bool set = false;                            // guarded by mutex
  std::list<std::shared_ptr<Wakeup>> waiters;  // guarded by mutex
};

StopFlag::StopFlag() : inner_(std::make_shared<Inner>()) {}

void StopFlag::set() const {
  std::vector<std::shared_ptr<Wakeup>> woken;
  {
    std::lock_guard lock(inner_->mutex);
    inner_->set = true;
    woken.assign(inner_->waiters.begin(), inner_->waiters.end());
  }
  // Outside the lock: a wake-up may resume its waiter on this thread, which then takes the lock.
  for (const auto& wakeup : woken) {
    (void)wakeup->try_send(boost::system::error_code{});
  }
}

bool StopFlag::is_set() const {
  std::lock_guard lock(inner_->mutex);
  return inner_->set;
}

asio::awaitable<void> StopFlag::wait() const {
  auto wakeup = std::make_shared<Wakeup>(co_await asio::this_coro::executor, 1);
  std::list<std::shared_ptr<Wakeup>>::iterator entry;
  bool already = false;
  {
    std::lock_guard lock(inner_->mutex);
    already = inner_->set;
    if (!already) {
      entry = inner_->waiters.insert(inner_->waiters.end(), wakeup);
    }
  }
  if (already) {
    co_return;
  }
  // Completes on set() or with an error when the caller cancels.
  (void)co_await wakeup->async_receive(asio::as_tuple(asio::use_awaitable));
  std::lock_guard lock(inner_->mutex);
  inner_->waiters.erase(entry);
}

}  // namespace orrery_client::http
