#include "process_exec/notify.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace process_exec {

namespace asio = boost::asio;
using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

struct Waiter::Impl {
  explicit Impl(const asio::any_io_executor& executor) : channel(executor, 1) {}
  Channel channel;  // thread-safe; holds at most the one wake-up
};

Waiter::Waiter(const asio::any_io_executor& executor) : impl_(std::make_unique<Impl>(executor)) {}

Waiter::~Waiter() = default;

void Waiter::fire() {
  impl_->channel.try_send(boost::system::error_code{});
}

asio::awaitable<bool> Waiter::wait_until(std::chrono::steady_clock::time_point deadline) {
  using namespace asio::experimental::awaitable_operators;
  boost::system::error_code receive_ec;
  if (impl_->channel.try_receive([&](boost::system::error_code) {})) {
    co_return true;
  }
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  boost::system::error_code timer_ec;
  auto winner = co_await (
      impl_->channel.async_receive(asio::redirect_error(asio::use_awaitable, receive_ec)) ||
      timer.async_wait(asio::redirect_error(asio::use_awaitable, timer_ec)));
  co_return winner.index() == 0 && !receive_ec;
}

void Notify::add(const std::shared_ptr<Waiter>& waiter) {
  std::lock_guard lock(mu_);
  if (kept_) {
    kept_ = false;
    waiter->fire();
    return;
  }
  // Waiters that timed out are gone; drop them so a long-lived loop does not grow the list.
  std::erase_if(waiters_, [](const std::weak_ptr<Waiter>& w) { return w.expired(); });
  waiters_.push_back(waiter);
}

void Notify::notify_waiters() {
  std::vector<std::weak_ptr<Waiter>> waiters;
  {
    std::lock_guard lock(mu_);
    waiters.swap(waiters_);
  }
  for (auto& w : waiters) {
    if (auto waiter = w.lock()) {
      waiter->fire();
    }
  }
}

void Notify::notify_or_keep() {
  std::vector<std::weak_ptr<Waiter>> waiters;
  {
    std::lock_guard lock(mu_);
    waiters.swap(waiters_);
    bool any_alive = false;
    for (auto& w : waiters) {
      any_alive = any_alive || !w.expired();
    }
    if (!any_alive) {
      kept_ = true;
    }
  }
  for (auto& w : waiters) {
    if (auto waiter = w.lock()) {
      waiter->fire();
    }
  }
}

struct AsyncLock::Impl {
  explicit Impl(const asio::any_io_executor& executor) : channel(executor, 1) {}
  Channel channel;  // full while the lock is held
};

AsyncLock::AsyncLock(const asio::any_io_executor& executor)
    : impl_(std::make_unique<Impl>(executor)) {}

AsyncLock::~AsyncLock() = default;

AsyncLock::Guard::~Guard() {
  if (lock_ != nullptr) {
    lock_->impl_->channel.try_receive([](boost::system::error_code) {});
  }
}

asio::awaitable<AsyncLock::Guard> AsyncLock::acquire() {
  boost::system::error_code ec;
  co_await impl_->channel.async_send(boost::system::error_code{},
                                     asio::redirect_error(asio::use_awaitable, ec));
  co_return Guard(this);
}

}  // namespace process_exec
