#include "local_gateway/session.hpp"

#include <mutex>
#include <utility>

#include "base/clock.hpp"

namespace local_gateway::session {

std::shared_ptr<LiveSession> LiveSession::create() {
  return std::make_shared<LiveSession>();
}

void LiveSession::rotate(std::string token) {
  if (token.empty()) {
    return;
  }
  std::unique_lock lock(mutex_);
  token_ = std::move(token);
}

std::optional<std::string> LiveSession::rotated() const {
  std::shared_lock lock(mutex_);
  return token_;
}

std::string LiveSession::current(std::string_view configured) const {
  auto token = rotated();
  return token ? std::move(*token) : std::string(configured);
}

std::string current(const LiveSession* live, std::string_view configured) {
  return live != nullptr ? live->current(configured) : std::string(configured);
}

std::uint64_t epoch_ms(std::chrono::system_clock::time_point wall) {
  const auto since = wall.time_since_epoch();
  if (since.count() < 0) {
    return 0;
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  return static_cast<std::uint64_t>(seconds.count()) * 1000 +
         static_cast<std::uint64_t>(rest.count() / 1'000'000);
}

std::uint64_t clock_ms(const base::Clock& clock) {
  return epoch_ms(clock.wall_now());
}

std::uint64_t system_clock() {
  return clock_ms(base::system_clock());
}

}  // namespace local_gateway::session
