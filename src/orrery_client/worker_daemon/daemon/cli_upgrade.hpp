#pragma once
// The cadence of the seat program upgrade: how long the keeper waits before its first attempt
// and between attempts. The upgrade thread itself belongs to a service this build does not
// have. Pure.

#include <chrono>
#include <optional>
#include <string_view>

namespace orrery_client::worker_daemon::daemon::cli_upgrade {

// The setting's variable in the daemon's environment map.
inline constexpr std::string_view kIntervalVariable = "ORRERY_SEAT_CLI_UPGRADE_INTERVAL_MS";

// First delay and period.
struct Cadence {
  std::chrono::milliseconds first_delay;
  std::chrono::milliseconds period;

  bool operator==(const Cadence&) const = default;
};

// 600 s then every 21600 s, unless the value, trimmed, is a whole decimal number (optional
// leading "+") from 1000 to 86400000: then that many milliseconds for both.
[[nodiscard]] Cadence cadence(const std::optional<std::string_view>& value);

}  // namespace orrery_client::worker_daemon::daemon::cli_upgrade
