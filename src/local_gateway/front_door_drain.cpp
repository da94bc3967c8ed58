#include "local_gateway/front_door_drain.hpp"

#include <cstdio>
#include <list>
#include <mutex>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

namespace local_gateway::front_door_drain {

namespace asio = boost::asio;

struct WatchedFlag::Waiters {
  std::mutex mutex;
  std::list<std::function<void()>> wakers;  // guarded by mutex
};

namespace {

bool is_safe_method(std::string_view method) {
  return method == "OPTIONS" || method == "GET" || method == "HEAD" || method == "TRACE";
}

asio::awaitable<void> steady_sleep(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

void report_to_stderr(std::string_view line) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

// A waiting reader's registration, removed when the reader stops waiting.
class Subscription {
public:
  Subscription(const std::shared_ptr<void>& owner,
               std::mutex& mutex,
               std::list<std::function<void()>>& wakers,
               std::function<void()> wake)
      : owner_(owner), mutex_(mutex), wakers_(wakers) {
    std::lock_guard lock(mutex_);
    it_ = wakers_.insert(wakers_.end(), std::move(wake));
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() {
    std::lock_guard lock(mutex_);
    wakers_.erase(it_);
  }

private:
  std::shared_ptr<void> owner_;  // keeps the list alive
  std::mutex& mutex_;
  std::list<std::function<void()>>& wakers_;
  std::list<std::function<void()>>::iterator it_;
};

}  // namespace

WatchedFlag::WatchedFlag() : waiters_(std::make_shared<Waiters>()) {}

void WatchedFlag::set() {
  value_.store(true);
  std::lock_guard lock(waiters_->mutex);
  for (const auto& wake : waiters_->wakers) {
    wake();
  }
}

asio::awaitable<void> WatchedFlag::wait_true() {
  (void)co_await wait_true_within(std::chrono::milliseconds::max(), {});
}

asio::awaitable<bool> WatchedFlag::wait_true_within(std::chrono::milliseconds limit,
                                                    const Sleep& sleep) {
  if (value_.load()) {
    co_return true;
  }
  const auto executor = co_await asio::this_coro::executor;
  // The waiting timer, and the sleeper's time-out; shared with the wake-ups and the sleeper,
  // which keeps its cancellation signal alive until it has finished.
  struct Race {
    explicit Race(const asio::any_io_executor& executor)
        : timer(executor, asio::steady_timer::time_point::max()) {}
    asio::steady_timer timer;
    bool timed_out = false;
    asio::cancellation_signal stop_sleeping;
  };
  auto race = std::make_shared<Race>(executor);
  // Registered before the value is read again, so a set() in between is never missed.
  const Subscription subscription(waiters_, waiters_->mutex, waiters_->wakers,
                                  [race, executor] {
                                    asio::post(executor, [race] { race->timer.cancel(); });
                                  });
  if (sleep) {
    asio::co_spawn(
        executor,
        [race, limit, sleep]() -> asio::awaitable<void> {
          co_await sleep(limit);
          race->timed_out = true;
          race->timer.cancel();
        },
        asio::bind_cancellation_slot(race->stop_sleeping.slot(), asio::detached));
  }
  while (!value_.load() && !race->timed_out) {
    (void)co_await race->timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  if (sleep && !race->timed_out) {
    race->stop_sleeping.emit(asio::cancellation_type::terminal);
  }
  co_return value_.load();
}

Mutating Mutating::enter(Drain& drain) {
  drain.in_flight_.fetch_add(1);
  return Mutating(drain);
}

Mutating::~Mutating() {
  if (drain_ != nullptr) {
    drain_->in_flight_.fetch_sub(1);
  }
}

Drain::Drain(DrainTiming timing) : timing_(std::move(timing)) {
  if (!timing_.sleep) {
    timing_.sleep = steady_sleep;
  }
  if (!timing_.report) {
    timing_.report = report_to_stderr;
  }
}

asio::awaitable<http_server::Response> Drain::track(http_server::Request request,
                                                    const http_server::Handler& next) {
  if (is_safe_method(request.method)) {
    co_return co_await next(std::move(request));
  }
  auto guard = std::make_shared<Mutating>(Mutating::enter(*this));
  http_server::Response answer = co_await next(std::move(request));
  // The answer carries the guard: it drops once the body has been written or abandoned.
  if (answer.hold) {
    answer.hold = std::make_shared<std::pair<std::shared_ptr<void>, std::shared_ptr<Mutating>>>(
        std::move(answer.hold), std::move(guard));
  } else {
    answer.hold = std::move(guard);
  }
  co_return answer;
}

http_server::Response Drain::mark_closing(http_server::Response answer) const {
  if (!closing()) {
    return answer;
  }
  std::erase_if(answer.headers, [](const auto& header) {
    std::string name = header.first;
    for (char& c : name) {
      c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    return name == "connection";
  });
  answer.headers.emplace_back("connection", "close");
  return answer;
}

http_server::Handler Drain::wrap(http_server::Handler handler) {
  return [this, handler = std::move(handler)](
             http_server::Request request) -> asio::awaitable<http_server::Response> {
    co_return mark_closing(co_await track(std::move(request), handler));
  };
}

asio::awaitable<void> Drain::shutdown_requested() {
  co_await stop_.wait_true();
}

asio::awaitable<bool> Drain::closed_within(std::chrono::milliseconds limit) {
  co_return co_await served_out_.wait_true_within(limit, timing_.sleep);
}

asio::awaitable<bool> Drain::finish(std::chrono::milliseconds deadline) {
  begin_closing();
  stop_.set();
  if (co_await closed_within(deadline)) {
    co_return true;
  }
  std::chrono::milliseconds elapsed{0};
  while (const std::uint64_t count = mutating_in_flight()) {
    if (elapsed.count() > 0 && elapsed % kReportEvery == std::chrono::milliseconds(0)) {
      const auto seconds =
          std::chrono::duration_cast<std::chrono::seconds>(deadline + elapsed).count();
      timing_.report(fmt::format(
          "{}{} mutating request(s) still running after {} s; the handover waits for them",
          kStillRunningPrefix, count, seconds));
    }
    co_await timing_.sleep(kPollStep);
    elapsed += kPollStep;
  }
  co_return co_await closed_within(kLastWait);
}

std::string handover_cut_line(std::chrono::seconds deadline) {
  return fmt::format(
      "[gateway] hand handover: safe-method responses still streaming after {} s are cut; every "
      "mutating request was answered",
      deadline.count());
}

Drain& drain() {
  static Drain the_drain;
  return the_drain;
}

}  // namespace local_gateway::front_door_drain
