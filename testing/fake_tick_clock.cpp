#include "testing/fake_tick_clock.hpp"

#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orrery_testing {

namespace asio = boost::asio;

FakeTickClock::TimePoint FakeTickClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

std::chrono::nanoseconds FakeTickClock::elapsed() const {
  std::lock_guard lock(mutex_);
  return now_ - start_;
}

std::size_t FakeTickClock::pending() const {
  std::lock_guard lock(mutex_);
  return waits_.size();
}

asio::awaitable<bool> FakeTickClock::sleep_until(TimePoint deadline) {
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
      [this, deadline](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto executor = asio::get_associated_executor(handler);
        // One-shot completion: whichever of deadline and cancellation comes first posts it.
        auto shared =
            std::make_shared<asio::any_completion_handler<void(bool)>>(std::move(handler));
        std::uint64_t id = 0;
        {
          std::lock_guard lock(mutex_);
          id = next_id_++;
        }
        if (slot.is_connected()) {
          slot.assign([this, id](asio::cancellation_type) { cancel_wait(id); });
        }
        start_wait(deadline, id, [shared, executor](bool reached) {
          asio::post(executor, [shared, reached]() { std::move (*shared)(reached); });
        });
      },
      asio::use_awaitable);
}

void FakeTickClock::start_wait(TimePoint deadline, std::uint64_t id, Completion completion) {
  {
    std::lock_guard lock(mutex_);
    if (deadline > now_) {
      waits_.emplace(deadline, std::make_pair(id, std::move(completion)));
      return;
    }
  }
  completion(true);
}

void FakeTickClock::cancel_wait(std::uint64_t id) {
  Completion completion;
  {
    std::lock_guard lock(mutex_);
    for (auto it = waits_.begin(); it != waits_.end(); ++it) {
      if (it->second.first == id) {
        completion = std::move(it->second.second);
        waits_.erase(it);
        break;
      }
    }
  }
  if (completion) {
    completion(false);
  }
}

void FakeTickClock::advance(std::chrono::nanoseconds d) {
  std::vector<Completion> due;
  {
    std::lock_guard lock(mutex_);
    now_ += d;
    while (!waits_.empty() && waits_.begin()->first <= now_) {
      due.push_back(std::move(waits_.begin()->second.second));
      waits_.erase(waits_.begin());
    }
  }
  for (auto& completion : due) {
    completion(true);
  }
}

}  // namespace orrery_testing
