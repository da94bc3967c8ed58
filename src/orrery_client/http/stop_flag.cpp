#include "orrery_client/http/stop_flag.hpp"

#include <mutex>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orrery_client::http {

namespace asio = boost::asio;

struct StopFlag::Inner {
  std::mutex mutex;
  bool set = false;                                        // guarded by mutex
  std::vector<std::weak_ptr<asio::steady_timer>> waiters;  // guarded by mutex
};

StopFlag::StopFlag() : inner_(std::make_shared<Inner>()) {}

void StopFlag::set() const {
  std::vector<std::weak_ptr<asio::steady_timer>> waiters;
  {
    std::lock_guard lock(inner_->mutex);
    inner_->set = true;
    waiters.swap(inner_->waiters);
  }
  for (auto& weak : waiters) {
    if (auto timer = weak.lock()) {
      // The timer belongs to its waiter's executor; cancel it there.
      asio::post(timer->get_executor(), [timer] { timer->cancel(); });
    }
  }
}

bool StopFlag::is_set() const {
  std::lock_guard lock(inner_->mutex);
  return inner_->set;
}

asio::awaitable<void> StopFlag::wait() const {
  auto executor = co_await asio::this_coro::executor;
  auto timer =
      std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
  {
    std::lock_guard lock(inner_->mutex);
    if (inner_->set) {
      co_return;
    }
    inner_->waiters.push_back(timer);
  }
  while (!is_set()) {
    (void)co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace orrery_client::http
