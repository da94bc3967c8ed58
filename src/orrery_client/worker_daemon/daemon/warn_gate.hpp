#pragma once
// The warn gate of the Worker daemon: a warning that can repeat every tick prints at most once
// per key every 60 s, so standard error is not flooded. Internally locked; any thread.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base {
class Clock;
}  // namespace base

namespace orrery_client::worker_daemon::daemon {

// Shortest time between two prints of one key, in milliseconds.
inline constexpr double kWarnIntervalMs = 60000;

// Where the daemon's operator lines go: one whole line without its line break.
using OperatorLines = std::function<void(std::string_view line)>;

// Writes an operator line, redacted, with a line break to standard error as one write.
void stderr_operator_line(std::string_view line);

// The per-key gate. The clock must outlive the gate.
class WarnGate {
public:
  explicit WarnGate(const base::Clock& clock, OperatorLines lines = stderr_operator_line);
  WarnGate(const WarnGate&) = delete;
  WarnGate& operator=(const WarnGate&) = delete;

  // True when a warning under `key` may print now: the key is new, or it last printed at least
  // 60 s ago; the key's time then moves to now.
  [[nodiscard]] bool should_warn(std::string_view key);
  // Prints `message` when `should_warn` lets the key through.
  void warn_once(std::string_view key, std::string_view message);
  // Forgets the key, so its next warning prints at once.
  void reset_warn(std::string_view key);

private:
  const base::Clock& clock_;
  OperatorLines lines_;
  std::mutex mutex_;  // guards entries_
  // (key, epoch ms it last printed), in the order keys first appeared.
  std::vector<std::pair<std::string, double>> entries_;
};

}  // namespace orrery_client::worker_daemon::daemon
