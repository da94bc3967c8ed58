#include "local_runtime/release_signal.hpp"

#include <memory>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "orrery_protocol/hand/tools.hpp"

namespace local_runtime {

namespace asio = boost::asio;

void ReleaseSignal::confirm() {
  std::vector<std::function<void()>> wake;
  {
    std::lock_guard lock(mu_);
    if (state_ != ReleaseOutcome::TimedOut) {
      return;
    }
    state_ = ReleaseOutcome::Confirmed;
    for (auto& [_, w] : wakers_) {
      wake.push_back(w);
    }
  }
  for (auto& w : wake) {
    w();
  }
}

void ReleaseSignal::drop() {
  std::vector<std::function<void()>> wake;
  {
    std::lock_guard lock(mu_);
    if (state_ != ReleaseOutcome::TimedOut) {
      return;
    }
    state_ = ReleaseOutcome::Dropped;
    for (auto& [_, w] : wakers_) {
      wake.push_back(w);
    }
  }
  for (auto& w : wake) {
    w();
  }
}

bool ReleaseSignal::confirmed() const {
  std::lock_guard lock(mu_);
  return state_ == ReleaseOutcome::Confirmed;
}

std::uint64_t ReleaseSignal::subscribe(std::function<void()> wake) {
  std::lock_guard lock(mu_);
  wakers_[++next_] = std::move(wake);
  return next_;
}

void ReleaseSignal::unsubscribe(std::uint64_t token) {
  std::lock_guard lock(mu_);
  wakers_.erase(token);
}

asio::awaitable<ReleaseOutcome> ReleaseSignal::wait(std::chrono::steady_clock::duration limit) {
  auto executor = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(executor);
  timer->expires_after(limit);
  // The waker may run on any thread; the timer is touched only on its own executor.
  const std::uint64_t token = subscribe([executor, weak = std::weak_ptr(timer)] {
    asio::post(executor, [weak] {
      if (auto t = weak.lock()) {
        t->cancel();
      }
    });
  });
  {
    std::lock_guard lock(mu_);
    if (state_ != ReleaseOutcome::TimedOut) {
      wakers_.erase(token);
      co_return state_;
    }
  }
  co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
  unsubscribe(token);
  std::lock_guard lock(mu_);
  co_return state_;
}

bool owner_selected(std::string_view owner, std::string_view selector, bool binding) {
  if (selector.empty()) {
    return true;
  }
  if (binding) {
    return orrery_protocol::hand::command_belongs_to_binding(owner, selector);
  }
  return owner == selector;
}

}  // namespace local_runtime
