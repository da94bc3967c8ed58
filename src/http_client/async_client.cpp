#include "http_client/async_client.hpp"

#include <atomic>
#include <chrono>
#include <optional>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http_client/cancel_signal.hpp"
#include "http_client/connection_pool.hpp"

namespace http_client {

namespace asio = boost::asio;

struct AsyncClient::Impl {
  explicit Impl(const Options& options)
      : connections(options.pool_connections ? std::make_shared<const ConnectionPool>() : nullptr),
        pool(options.threads == 0 ? 1 : options.threads) {}

  // Runs `job(cancelled)` on the pool, then completes `handler` on its own executor. The
  // signal is raised when the awaiting operation is cancelled (its cancellation slot).
  template <typename Handler, typename Job>
  void start(Handler handler, Job job) {
    auto work = asio::make_work_guard(asio::get_associated_executor(handler));
    auto cancelled = std::make_shared<CancelSignal>();
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
      slot.assign([cancelled](asio::cancellation_type) { cancelled->raise(); });
    }
    asio::post(pool, [handler = std::move(handler), work = std::move(work), job = std::move(job),
                      cancelled]() mutable {
      auto result = job(cancelled);
      const auto executor = work.get_executor();
      asio::post(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
        asio::get_associated_cancellation_slot(handler).clear();
        std::move(handler)(std::move(result));
      });
      work.reset();
    });
  }

  // Shared by the pool's threads when pooling is on; null otherwise.
  std::shared_ptr<const ConnectionPool> connections;
  asio::thread_pool pool;
};

AsyncClient::AsyncClient(Options options) : impl_(std::make_unique<Impl>(options)) {}

AsyncClient::~AsyncClient() {
  impl_->pool.join();
}

asio::awaitable<std::expected<Response, HttpError>> AsyncClient::perform(Request request) {
  using Result = std::expected<Response, HttpError>;
  request.connections = impl_->connections;
  const auto queued_at = std::chrono::steady_clock::now();
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result)>(
      [this, queued_at](auto handler, Request request) {
        impl_->start(std::move(handler),
                     [request = std::move(request),
                      queued_at](const std::shared_ptr<CancelSignal>& cancelled) mutable -> Result {
                       // The caller's own signal stays in charge; the awaiting operation's
                       // cancellation ends the request through the flag.
                       if (!request.cancel_signal) {
                         request.cancel_signal = cancelled;
                       } else {
                         request.cancel = &cancelled->flag();
                       }
                       if (request.timeout.count() > 0) {
                         const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - queued_at);
                         if (waited >= request.timeout) {
                           return std::unexpected(make_http_error(
                               HttpErrorCode::TimedOut, "the time limit passed before sending"));
                         }
                         request.timeout -= waited;
                       }
                       return http_client::perform(request);
                     });
      },
      asio::use_awaitable, std::move(request));
}

asio::awaitable<void> AsyncClient::run_blocking(
    std::function<void(const std::atomic<bool>& cancelled)> job) {
  using Job = std::function<void(const std::atomic<bool>&)>;
  // The handler carries a dummy value: the pool's completion always posts one.
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
      [this](auto handler, Job job) {
        impl_->start(std::move(handler),
                     [job = std::move(job)](const std::shared_ptr<CancelSignal>& cancelled) {
                       job(cancelled->flag());
                       return true;
                     });
      },
      asio::use_awaitable, std::move(job));
}

}  // namespace http_client

namespace http_client {

asio::awaitable<void> AsyncClient::run_cancellable(std::function<void(CancelSignal&)> job) {
  using Job = std::function<void(CancelSignal&)>;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
      [this](auto handler, Job job) {
        impl_->start(std::move(handler),
                     [job = std::move(job)](const std::shared_ptr<CancelSignal>& cancelled) {
                       job(*cancelled);
                       return true;
                     });
      },
      asio::use_awaitable, std::move(job));
}

}  // namespace http_client
