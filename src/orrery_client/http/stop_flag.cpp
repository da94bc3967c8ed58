#include "orrery_client/http/stop_flag.hpp"

#include <atomic>
#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orrery_client::http {

namespace asio = boost::asio;

namespace {

// How often a waiter looks at the flag. A timer is only ever touched by its own waiter, so no
// wake-up from another thread can race with the wait's start or be lost.
constexpr std::chrono::milliseconds kPollInterval{10};

}  // namespace

struct StopFlag::Inner {
  std::atomic<bool> set{false};
};

StopFlag::StopFlag() : inner_(std::make_shared<Inner>()) {}

void StopFlag::set() const {
  inner_->set.store(true);
}

bool StopFlag::is_set() const {
  return inner_->set.load();
}

asio::awaitable<void> StopFlag::wait() const {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!is_set()) {
    timer.expires_after(kPollInterval);
    (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace orrery_client::http
