#pragma once
// The settings every provider lane run observes: where this program is (for the process-group
// wrapper and the local Dezi server) and each wait, in one record tests shrink.

#include <chrono>
#include <filesystem>
#include <optional>

#include "ai_provider_adapters/agent_waits.hpp"

namespace orrery_client::worker {

struct LaneSettings {
  // This program; absent: read from the operating system.
  std::optional<std::filesystem::path> self;
  // The agent adapters' waits (lane tick, escalation to SIGKILL, reply deadlines, MCP ready).
  ai_provider_adapters::AgentWaits waits;
  // How long a lane waits for its child's exit after reading, and after a SIGKILL.
  std::chrono::milliseconds exit_wait{10'000};
  std::chrono::milliseconds kill_wait{2'000};
  // How long a lane keeps reading after it saw the child exit (a grandchild may hold stdout).
  std::chrono::milliseconds after_exit{2'000};
  // How long a lane waits for its stderr reader at the end.
  std::chrono::milliseconds stderr_wait{2'000};
  // How often a session launch looks at the cancellation flag.
  std::chrono::milliseconds launch_watch_tick{100};
};

}  // namespace orrery_client::worker
