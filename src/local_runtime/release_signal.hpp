#pragma once
// The confirmation a Dezi handle's background task gives once it has let go of everything, the
// bounded wait for it that every handle release performs, and the owner selection every family
// release uses.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string_view>

#include <boost/asio/awaitable.hpp>

namespace local_runtime {

// How a wait for a release confirmation ended.
enum class ReleaseOutcome : std::uint8_t { Confirmed, Dropped, TimedOut };

// A one-way release flag set by a handle's background task (confirm) or left unset when the task
// ends without confirming (drop). Internally locked; any thread may call any operation.
class ReleaseSignal {
public:
  // Confirms the release; wakes every waiter. Later drops change nothing.
  void confirm();
  // Records that the confirming side went away without confirming; wakes every waiter.
  void drop();
  // Whether the release was confirmed.
  [[nodiscard]] bool confirmed() const;
  // Waits at most `limit` for a confirmation or a drop, on the calling coroutine's executor.
  // Never fails; a confirmation that comes first wins over the deadline.
  [[nodiscard]] boost::asio::awaitable<ReleaseOutcome> wait(
      std::chrono::steady_clock::duration limit);

private:
  [[nodiscard]] std::uint64_t subscribe(std::function<void()> wake);
  void unsubscribe(std::uint64_t token);

  mutable std::mutex mu_;                            // guards state_, next_, wakers_
  ReleaseOutcome state_ = ReleaseOutcome::TimedOut;  // TimedOut: neither set nor dropped yet
  std::uint64_t next_ = 0;
  std::map<std::uint64_t, std::function<void()>> wakers_;
};

// Whether a handle of `owner` is selected by a release for `selector`: the empty selector takes
// every handle; with `binding` the binding rule decides; otherwise the texts must be equal.
[[nodiscard]] bool owner_selected(std::string_view owner, std::string_view selector, bool binding);

}  // namespace local_runtime
