#pragma once
// The `hand serve` verb: serves this Dezi's adopted leases in the foreground through the serve
// object, either one round (`--once`) or a loop that ticks until the Dezi role stops or the
// process is interrupted. The runtime that runs the verb drains a running serve on Ctrl-C and
// SIGTERM through `drain_running`.

#include <string_view>

#include "local_gateway/satellite/brain_hand/cli.hpp"

namespace local_gateway::satellite::brain_hand::cli::serve {

inline constexpr std::string_view kSessionNotAscii =
    "the Cloud session is not printable ASCII text (undici's header handling is not reproduced)";
inline constexpr std::string_view kServedLine = "served {} call(s) across {} lease(s)";
inline constexpr std::string_view kIntervalOverflow =
    "an --interval-ms of {} overflows Node's setTimeout (TimeoutOverflowWarning)";
inline constexpr std::string_view kBanner =
    "\u2713 serving adopted hand leases every {}ms \u2014 Ctrl-C to stop (the gateway loop also "
    "serves them in the background)";
inline constexpr std::string_view kServesWaiting =
    "{}/{} serve(s) in flight; {} lease(s) waiting for capacity";
inline constexpr std::string_view kCallsWaiting = "{}/{} call(s) executing; {} waiting for a slot";
inline constexpr double kPresenceRefreshMs = 30000;
inline constexpr double kMaxTimeoutMs = 2147483647;

// Runs the verb on the calling thread.
[[nodiscard]] HandCli serve(const Args& args, const HandCliEnv& env);

// Stops the running serve (if any): no new rounds start, admitted calls finish, the presence is
// retired. Safe from any thread; blocks until the drain is done. Does nothing without a serve.
void drain_running();

}  // namespace local_gateway::satellite::brain_hand::cli::serve
