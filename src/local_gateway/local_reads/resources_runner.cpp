#include "local_gateway/local_reads/resources_runner.hpp"

#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace local_gateway::local_reads {
namespace {

namespace asio = boost::asio;
using Wake = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

}  // namespace

// One run: its result once known and the waiters to wake. Shared by the background task and
// every waiter.
struct ResourcesRunner::Flight {
  std::mutex mutex;  // guards result and waiters
  std::optional<Result> result;
  std::vector<std::shared_ptr<Wake>> waiters;
};

// The service and the run in progress.
struct ResourcesRunner::Slot {
  std::shared_ptr<NativeLocalReads> service;
  std::mutex mutex;                 // guards current
  std::shared_ptr<Flight> current;  // the run in progress, or null
};

ResourcesRunner::ResourcesRunner(std::shared_ptr<NativeLocalReads> service)
    : slot_(std::make_shared<Slot>()) {
  slot_->service = std::move(service);
}

ResourcesRunner::~ResourcesRunner() = default;

asio::awaitable<ResourcesRunner::Result> ResourcesRunner::run(ResourcesRequest request) {
  auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<Flight> flight;
  bool start = false;
  {
    std::lock_guard lock(slot_->mutex);
    if (!slot_->current) {
      slot_->current = std::make_shared<Flight>();
      start = true;
    }
    flight = slot_->current;
  }
  auto wake = std::make_shared<Wake>(executor, 1);
  {
    std::lock_guard lock(flight->mutex);
    if (flight->result) {
      co_return *flight->result;
    }
    flight->waiters.push_back(wake);
  }
  if (start) {
    asio::co_spawn(
        executor,
        [slot = slot_, flight, request = std::move(request)]() mutable -> asio::awaitable<void> {
          Result result = co_await slot->service->run_resources(std::move(request));
          {
            std::lock_guard lock(slot->mutex);
            if (slot->current == flight) {
              slot->current.reset();
            }
          }
          std::vector<std::shared_ptr<Wake>> waiters;
          {
            std::lock_guard lock(flight->mutex);
            flight->result = std::move(result);
            waiters.swap(flight->waiters);
          }
          for (const auto& waiter : waiters) {
            waiter->try_send(boost::system::error_code{});
          }
        },
        asio::detached);
  }
  (void)co_await wake->async_receive(asio::as_tuple(asio::use_awaitable));
  std::lock_guard lock(flight->mutex);
  co_return *flight->result;
}

}  // namespace local_gateway::local_reads
