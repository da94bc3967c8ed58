#include "orrery_client/worker_daemon/entry.hpp"

#include <fmt/format.h>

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

int run(const std::vector<std::string>& /*words*/) {
  fmt::print(stderr, "{}\n", kWorkerDaemonUnavailable);
  return 1;
}

}  // namespace orrery_client::worker_daemon
