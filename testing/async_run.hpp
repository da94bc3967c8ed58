#pragma once
// Runs one coroutine to its end on a test's io_context, with a time limit.

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace orrery_testing {

// Runs `work` on `io` (on the calling thread, together with whatever else is queued there) until
// it completes, and returns its result. Throws std::runtime_error when `limit` passes first,
// and rethrows what the coroutine threw.
template <typename T>
T run_awaitable(boost::asio::io_context& io,
                boost::asio::awaitable<T> work,
                std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  std::optional<T> result;
  std::exception_ptr failure;
  bool done = false;
  boost::asio::co_spawn(io, std::move(work), [&](std::exception_ptr e, T value) {
    failure = e;
    if (!e) {
      result.emplace(std::move(value));
    }
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    if (io.stopped()) {
      io.restart();
    }
    io.run_one_for(std::chrono::milliseconds(10));
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
  if (!done) {
    throw std::runtime_error("coroutine did not finish within its time limit");
  }
  return std::move(*result);
}

// Runs `io` for `duration`, letting background work advance.
inline void run_for(boost::asio::io_context& io, std::chrono::milliseconds duration) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < deadline) {
    if (io.stopped()) {
      io.restart();
    }
    io.run_one_until(deadline);
  }
}

}  // namespace orrery_testing
