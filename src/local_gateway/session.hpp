#pragma once
// The live device session token that the gateway's Cloud calls present, replaced while the
// gateway runs when the device is re-authenticated, and the wall clock in epoch milliseconds
// that the gateway state hands around.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace base {
class Clock;
}  // namespace base

namespace local_gateway::session {

// The newest rotated session token. Shared (std::shared_ptr) by every loop and route family that
// calls the Cloud with the device session. Internally locked: readers copy under a shared lock,
// rotation swaps under the exclusive lock; no lock is held beyond the copy or the swap.
class LiveSession {
public:
  // A new, empty live session.
  [[nodiscard]] static std::shared_ptr<LiveSession> create();
  LiveSession() = default;
  LiveSession(const LiveSession&) = delete;
  LiveSession& operator=(const LiveSession&) = delete;

  // Stores `token` in place of the previous one; an empty token is ignored. A stored token is
  // never cleared.
  void rotate(std::string token);
  // A copy of the stored token, or nothing before the first rotation.
  [[nodiscard]] std::optional<std::string> rotated() const;
  // The rotated token when there is one, else a copy of `configured`.
  [[nodiscard]] std::string current(std::string_view configured) const;

private:
  mutable std::shared_mutex mutex_;
  std::optional<std::string> token_;  // guarded by mutex_
};

// `live->current(configured)` when a live session is given, else `configured`.
[[nodiscard]] std::string current(const LiveSession* live, std::string_view configured);

// Milliseconds since the Unix epoch of `wall` (whole seconds times 1000 plus the truncated
// milliseconds of the rest); 0 before the epoch. Pure.
[[nodiscard]] std::uint64_t epoch_ms(std::chrono::system_clock::time_point wall);

// The wall clock of `clock` in epoch milliseconds, as `epoch_ms` reads it.
[[nodiscard]] std::uint64_t clock_ms(const base::Clock& clock);

// The process's wall clock in epoch milliseconds; stateless.
[[nodiscard]] std::uint64_t system_clock();

}  // namespace local_gateway::session
