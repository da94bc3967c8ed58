#pragma once
// Wake-ups between the tasks of a command session and its callers: one-shot waiters, broadcast
// notifications, and an asynchronous lock held across awaits. Also used by the agent adapters for
// their reply slots and write lock.

#include <chrono>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace process_exec {

// A one-shot wake-up. fire() may be called from any thread, any number of times; the first
// call counts. One task waits on it. Internally locked.
class Waiter {
public:
  explicit Waiter(const boost::asio::any_io_executor& executor);
  ~Waiter();
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // Wakes the waiting task (or the next wait, when none waits yet).
  void fire();
  // Completes with true once fired, or false when `deadline` passes first. At most one task
  // waits at a time.
  boost::asio::awaitable<bool> wait_until(std::chrono::steady_clock::time_point deadline);

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A notification that wakes the waiters registered at the moment it is raised. A waiter
// registers (add) before it looks at the state it waits for, so a change between its look and
// its wait is not lost. Internally locked.
class Notify {
public:
  // Registers a waiter. With a kept wake-up pending (see notify_or_keep), the waiter fires at
  // once and the kept wake-up is used up.
  void add(const std::shared_ptr<Waiter>& waiter);
  // Fires every registered waiter and forgets them.
  void notify_waiters();
  // Fires every registered waiter; when there is none, keeps one wake-up for the next add.
  void notify_or_keep();

private:
  std::mutex mu_;  // guards waiters_ and kept_
  std::vector<std::weak_ptr<Waiter>> waiters_;
  bool kept_ = false;
};

// An asynchronous lock: a holder may await while holding it, and later callers wait their turn.
// Internally locked; release from any thread.
class AsyncLock {
public:
  explicit AsyncLock(const boost::asio::any_io_executor& executor);
  ~AsyncLock();
  AsyncLock(const AsyncLock&) = delete;
  AsyncLock& operator=(const AsyncLock&) = delete;

  // Releases the lock when destroyed.
  class Guard {
  public:
    explicit Guard(AsyncLock* lock) : lock_(lock) {}
    Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard();

  private:
    AsyncLock* lock_;
  };

  // Waits until the lock is free and takes it.
  boost::asio::awaitable<Guard> acquire();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace process_exec
