#include "local_gateway/satellite/inventory_runner.hpp"

#include <atomic>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "local_gateway/satellite/inventory.hpp"

namespace local_gateway::satellite::inventory {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// A single-value channel: holds nothing until one answer is published, which every waiter then
// sees. Confined to its strand; `publish` may be called from any thread.
class Watch : public std::enable_shared_from_this<Watch> {
public:
  explicit Watch(const asio::any_io_executor& executor)
      : strand_(asio::make_strand(executor)), wake_(strand_) {
    wake_.expires_at(asio::steady_timer::time_point::max());
  }

  void publish(InventoryRows answer) {
    asio::post(strand_, [self = shared_from_this(), answer = std::move(answer)]() mutable {
      if (!self->value_) {
        self->value_ = std::move(answer);
        self->wake_.cancel();
      }
    });
  }

  // The answer, or nothing when `deadline` passes first.
  asio::awaitable<std::optional<InventoryRows>> wait(
      std::optional<asio::steady_timer::time_point> deadline) {
    auto self = shared_from_this();
    co_await asio::dispatch(strand_, asio::use_awaitable);
    asio::steady_timer limit(strand_);
    limit.expires_at(deadline.value_or(asio::steady_timer::time_point::max()));
    while (!value_) {
      if (limit.expiry() <= asio::steady_timer::clock_type::now()) {
        co_return std::nullopt;
      }
      co_await (wake_.async_wait(asio::as_tuple(asio::use_awaitable)) ||
                limit.async_wait(asio::as_tuple(asio::use_awaitable)));
    }
    co_return *value_;
  }

private:
  asio::strand<asio::any_io_executor> strand_;
  asio::steady_timer wake_;             // cancelled when the answer arrives
  std::optional<InventoryRows> value_;  // guarded by strand_
};

// Publishes "no answer" when the scan task ends without publishing (its sender is gone).
struct Sender {
  std::shared_ptr<Watch> watch;
  bool sent = false;
  void send(InventoryRows answer) {
    sent = true;
    watch->publish(std::move(answer));
  }
  ~Sender() {
    if (!sent) {
      watch->publish(std::unexpected(std::string(kInvalidHeader)));
    }
  }
};

InventoryRows blocking_scan(const EnvSource& env_source) {
  try {
    const auto env = env_source();
    if (!env) {
      return std::unexpected(std::string(kInvalidHeader));
    }
    return scan_once(*env);
  } catch (...) {
    return std::unexpected(std::string(kInvalidHeader));
  }
}

}  // namespace

struct InventoryRunner::State {
  EnvSource env_source;
  std::chrono::milliseconds timeout;
  std::mutex mutex;
  std::shared_ptr<Watch> in_flight;  // guarded by mutex
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
  // One thread: at most one scan job exists at any time.
  asio::thread_pool pool{1};
};

namespace {

asio::awaitable<void> scan_task(std::shared_ptr<InventoryRunner::State> state,
                                std::shared_ptr<Watch> watch) {
  Sender sender{std::move(watch)};
  auto job = std::make_shared<Watch>(co_await asio::this_coro::executor);
  asio::post(state->pool, [job, env_source = state->env_source, running = state->running] {
    InventoryRows answer = blocking_scan(env_source);
    running->store(false);
    job->publish(std::move(answer));
  });
  auto answer = co_await job->wait(asio::steady_timer::clock_type::now() + state->timeout);
  {
    std::lock_guard lock(state->mutex);
    state->in_flight.reset();
  }
  sender.send(answer ? std::move(*answer) : std::unexpected(std::string(kTimeout)));
}

}  // namespace

InventoryRunner::InventoryRunner(std::chrono::milliseconds timeout, EnvSource env_source)
    : state_(std::make_shared<State>()) {
  state_->env_source = std::move(env_source);
  state_->timeout = timeout;
}

InventoryRunner::~InventoryRunner() {
  state_->pool.join();
}

asio::awaitable<InventoryRows> InventoryRunner::run() {
  std::shared_ptr<Watch> watch;
  {
    std::unique_lock lock(state_->mutex);
    if (state_->in_flight) {
      watch = state_->in_flight;
    } else if (state_->running->load()) {
      co_return std::unexpected(std::string(kUnreaped));
    } else {
      state_->running->store(true);
      const auto executor = co_await asio::this_coro::executor;
      watch = std::make_shared<Watch>(executor);
      state_->in_flight = watch;
      asio::co_spawn(executor, scan_task(state_, watch), asio::detached);
    }
  }
  auto answer = co_await watch->wait(std::nullopt);
  co_return answer ? std::move(*answer) : std::unexpected(std::string(kInvalidHeader));
}

boost::asio::awaitable<std::expected<base::js::JsArray, std::string>> RunnerInventory::run() {
  auto rows = co_await runner_->run();
  if (!rows) {
    co_return std::unexpected(std::move(rows.error()));
  }
  co_return base::js::JsArray(std::make_move_iterator(rows->begin()),
                              std::make_move_iterator(rows->end()));
}

}  // namespace local_gateway::satellite::inventory
