#pragma once
// The stop flag of the local service: a watched boolean, false at start, that any holder may set
// to ask the whole service to shut down, and that several waiters observe.

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace orrery_client::http {

// A shared handle; copies refer to the same flag. Internally locked; any thread may set it or
// wait on it. Setting it twice is harmless.
class StopFlag {
public:
  StopFlag();

  // Sets the flag and wakes every waiter at once. Never blocks on a waiter.
  void set() const;
  // Whether the flag is set.
  [[nodiscard]] bool is_set() const;
  // Completes once the flag is set (at once when it already is). Resumes on the caller's
  // executor; costs nothing while it waits (no polling); cancellable through the caller's
  // cancellation slot (the `||` of awaitable operators cancels it).
  [[nodiscard]] boost::asio::awaitable<void> wait() const;

private:
  struct Inner;
  std::shared_ptr<Inner> inner_;  // shared by every copy
};

}  // namespace orrery_client::http
