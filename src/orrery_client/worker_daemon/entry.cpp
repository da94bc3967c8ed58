#include "orrery_client/worker_daemon/entry.hpp"

#include "base/clock.hpp"
#include "orrery_cli/env.hpp"
#include "orrery_client/worker_daemon/daemon/ports.hpp"
#include "orrery_client/worker_daemon/daemon/run.hpp"

namespace orrery_client::worker_daemon {

bool serves(const std::vector<std::string>& words) {
  if (words.empty() || words.front() != "start") {
    return false;
  }
  for (const std::string& word : words) {
    if (word == "-h" || word == "--help" || word.starts_with("--orrery-step") ||
        word.starts_with("--orrery-startup-snapshot")) {
      return false;
    }
  }
  return true;
}

int run(const std::vector<std::string>& words) {
  constexpr int kCommandLineLaunch = 2;
  daemon::Ports ports;
  const base::SystemClock clock;
  return daemon::run(orrery_cli::Env::live(words), kCommandLineLaunch, ports, clock);
}

}  // namespace orrery_client::worker_daemon
