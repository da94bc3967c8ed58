#include "orrery_client/worker_daemon/daemon/warn_gate.hpp"

#include <cmath>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "diagnostic_redact/redact.hpp"
#include "local_runtime/share_files.hpp"

namespace orrery_client::worker_daemon::daemon {

void stderr_operator_line(std::string_view line) {
  std::string out = diagnostic_redact::redact_plain_text(line);
  out += '\n';
  fmt::print(stderr, "{}", out);
  std::fflush(stderr);
}

WarnGate::WarnGate(const base::Clock& clock, OperatorLines lines)
    : clock_(clock), lines_(std::move(lines)) {}

bool WarnGate::should_warn(std::string_view key) {
  const double now =
      static_cast<double>(local_runtime::share_files::unix_millis(clock_.wall_now()));
  const std::lock_guard lock(mutex_);
  for (auto& [entry_key, printed_at] : entries_) {
    if (entry_key != key) {
      continue;
    }
    const double since = now - printed_at;
    if (std::isnan(since) || since >= kWarnIntervalMs) {
      printed_at = now;
      return true;
    }
    return false;
  }
  entries_.emplace_back(std::string(key), now);
  return true;
}

void WarnGate::warn_once(std::string_view key, std::string_view message) {
  if (should_warn(key)) {
    lines_(message);
  }
}

void WarnGate::reset_warn(std::string_view key) {
  const std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const auto& entry) { return entry.first == key; });
}

}  // namespace orrery_client::worker_daemon::daemon
