#pragma once
// The native start-up plan as the daemon's start-up drives it: settle, the resource quota
// check, the lane runtime and the snapshot. A port: this build has no planner, so the daemon
// always reads the start-up facts; tests script plans through it.

#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/js/value.hpp"

namespace orrery_client::worker_daemon::daemon {

// The plan path ends here and the start-up facts are read instead.
struct PlanFallBack {};
// The process ends with this status.
struct PlanExit {
  int status = 1;
};

// What settling the plan gives.
struct PlanSettled {
  std::vector<std::string> status_lines;  // printed to standard output, the first when present
  std::string serving_node;               // the serving line's three values
  std::string serving_home;
  std::string serving_provider;
};

// A plan, used once on the starting thread.
class StartupPlan {
public:
  virtual ~StartupPlan() = default;

  // The Cloud base and Worker node the quota request goes to, and its credential.
  [[nodiscard]] virtual std::string cloud() const = 0;
  [[nodiscard]] virtual std::string node_id() const = 0;
  [[nodiscard]] virtual std::optional<std::string> credential() const = 0;
  // Why no control command can be installed (the plan has no control target).
  [[nodiscard]] virtual std::string control_reason() const = 0;
  // Settles the start-up.
  [[nodiscard]] virtual std::variant<PlanSettled, PlanExit, PlanFallBack> settle() = 0;
  // The accepted quota from the Authority's answer, or a refusal text.
  [[nodiscard]] virtual std::expected<base::js::JsValue, std::string> validate_quota(
      const base::js::JsValue& answer) = 0;
  // The lane runtime's line for the quota (or none), or a refusal text.
  [[nodiscard]] virtual std::expected<std::string, std::string> lane_runtime(
      const std::optional<base::js::JsValue>& quota) = 0;
  // Commits the applied-quota receipt; a failure text.
  [[nodiscard]] virtual std::optional<std::string> commit_quota(const base::js::JsValue& quota) = 0;
  // The start-up snapshot.
  [[nodiscard]] virtual std::variant<base::js::JsValue, PlanExit, PlanFallBack> snapshot() = 0;
};

}  // namespace orrery_client::worker_daemon::daemon
