#pragma once
// The runtime's table of in-flight Dezi calls by owner, so that cancelling an owner (or a
// binding) raises the cancel signal of every call it has waiting.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace base {
class Random;
}  // namespace base

namespace local_runtime {

// A shared one-way boolean: raised once, observed by any number of waiters. Internally locked.
class CancelSignal {
public:
  // Raises the signal and runs every subscribed callback (outside the signal's lock).
  void raise();
  // Whether the signal has been raised.
  [[nodiscard]] bool raised() const;
  // Runs `wake` whenever the signal is raised while subscribed; gives a token for unsubscribe.
  [[nodiscard]] std::uint64_t subscribe(std::function<void()> wake);
  // Drops the callback registered under `token`.
  void unsubscribe(std::uint64_t token);

private:
  mutable std::mutex mu_;  // guards raised_, next_, wakers_
  bool raised_ = false;
  std::uint64_t next_ = 0;
  std::map<std::uint64_t, std::function<void()>> wakers_;
};

// In-flight calls by owner, under the lock named "Dezi IO calls". Internally locked.
class HandIoCalls {
public:
  // Call ids come from `random`, which must outlive the table.
  explicit HandIoCalls(base::Random& random) : random_(random) {}

  // Removes its call from the table when dropped, however the call ends.
  class Active {
  public:
    Active(HandIoCalls& table, std::string id) : table_(&table), id_(std::move(id)) {}
    Active(Active&& o) noexcept : table_(std::exchange(o.table_, nullptr)), id_(std::move(o.id_)) {}
    Active& operator=(Active&&) = delete;
    Active(const Active&) = delete;
    ~Active();

  private:
    HandIoCalls* table_;
    std::string id_;
  };

  // Records a call of `owner` under a fresh random id. `cancel` is raised by cancel().
  [[nodiscard]] Active track(std::string owner, std::shared_ptr<CancelSignal> cancel);
  // Raises the signal of every in-flight call of `owner` (every call when `owner` is empty).
  void cancel(std::string_view owner);
  // Raises the signal of every in-flight call whose owner belongs to `binding`.
  void cancel_binding(std::string_view binding);
  // Number of calls in flight (for diagnostics and tests).
  [[nodiscard]] std::size_t size() const;

private:
  struct Call {
    std::string owner;
    std::shared_ptr<CancelSignal> cancel;
  };
  void raise_matching(const std::function<bool(const std::string&)>& match);

  base::Random& random_;
  mutable std::mutex mu_;  // "Dezi IO calls"; guards calls_
  std::map<std::string, Call> calls_;
};

}  // namespace local_runtime
