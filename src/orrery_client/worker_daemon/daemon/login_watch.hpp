#pragma once
// What the login watch of a personal seat program needs from the daemon: whether there is a
// login to watch (the plan), which program to check, and whether the daemon is ready and idle.
// The watch thread and the login check itself belong to services this build does not have.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orrery_client::worker_daemon::daemon {
class Daemon;
}  // namespace orrery_client::worker_daemon::daemon

namespace orrery_client::worker_daemon::daemon::login_watch {

// Seat kinds.
inline constexpr std::string_view kCodex = "codex";
inline constexpr std::string_view kClaudePersonal = "claude-personal";

// The login watch plan.
struct Plan {
  std::string program;
  std::string kind;
  std::vector<std::pair<std::string, std::string>> environment;

  bool operator==(const Plan&) const = default;
};

// The seat program: the resolved runtime's `executablePath`, else the connection's
// `runtimeResolution.executablePath`, else the connection's `executablePath` (strings only);
// none without a connection.
[[nodiscard]] std::optional<std::string> seat_executable(const Daemon& daemon);

// The plan, or none: no connection, a provider id outside the seat kinds, a key variable in the
// connection's credential environment or set non-empty in the daemon's map, or no program.
[[nodiscard]] std::optional<Plan> login_watch_plan(const Daemon& daemon);

// True when the provider is ready (no degraded or unverified record, lifecycle "ready"), no lane
// unit runs and the daemon is not stopping.
[[nodiscard]] bool ready_and_idle(const Daemon& daemon);

}  // namespace orrery_client::worker_daemon::daemon::login_watch
