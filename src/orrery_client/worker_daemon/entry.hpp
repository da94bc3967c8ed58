#pragma once
// Entry of the native Worker daemon from the `cli start` words.

#include <string>
#include <string_view>
#include <vector>

namespace orrery_client::worker_daemon {

// True when the words after `cli` start the daemon: first word "start", no "-h" or "--help",
// and no word beginning with "--orrery-step" or "--orrery-startup-snapshot". Pure.
[[nodiscard]] bool serves(const std::vector<std::string>& words);

// Runs the Worker daemon with the words after `cli` in the live process environment until it
// stops (launch code 2); returns its exit status.
[[nodiscard]] int run(const std::vector<std::string>& words);

}  // namespace orrery_client::worker_daemon
