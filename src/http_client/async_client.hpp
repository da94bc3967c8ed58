#pragma once
// Requests awaited from coroutines: the blocking libcurl calls of `perform` run on a private
// thread pool, so waiting for a server never holds an executor thread.

#include <atomic>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "http_client/client.hpp"

namespace http_client {

class CancelSignal;

// The pool of threads that wait on answers. Internally locked: any number of coroutines on any
// executors may call it at once. It must outlive every call (callers hold it by shared_ptr);
// destruction waits for the requests still running.
class AsyncClient {
public:
  struct Options {
    std::size_t threads = 16;  // each blocks in one request at a time
    // Whether requests share one connection pool (connections, name lookups, TLS sessions).
    // Off, every request opens its own connection and nothing is shared between calls.
    bool pool_connections = true;
  };

  explicit AsyncClient(Options options);
  ~AsyncClient();
  AsyncClient(const AsyncClient&) = delete;
  AsyncClient& operator=(const AsyncClient&) = delete;

  // Performs one request (see `perform` in lib.hpp) and completes on the caller's executor.
  // Time spent waiting for a free thread comes out of the request's own limit. Cancelling the
  // awaiting operation abandons the request: libcurl stops it soon (Cancelled).
  [[nodiscard]] boost::asio::awaitable<std::expected<Response, HttpError>> perform(Request request);

  // Runs `job` on one of the pool's threads and completes on the caller's executor once it
  // returned. For blocking work that belongs with a request (a name lookup before it, say).
  // `job` must not throw and may use what the awaiting coroutine owns, since the coroutine
  // waits for it even when cancelled; the flag it is given is raised on cancellation (hand it to
  // Request::cancel so the request ends soon).
  [[nodiscard]] boost::asio::awaitable<void> run_blocking(
      std::function<void(const std::atomic<bool>& cancelled)> job);

  // run_blocking for jobs that wait on a CancelSignal: the signal handed to `job` is raised
  // when the awaiting operation is cancelled, and wakes what subscribed to it at once.
  [[nodiscard]] boost::asio::awaitable<void> run_cancellable(
      std::function<void(CancelSignal& cancelled)> job);

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace http_client
