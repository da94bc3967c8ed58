#pragma once
// The Worker daemon's lane pool: how many lanes may run at once (autoscaling between the
// policy's minimum and the effective maximum), which slot each lane holds, and the pressure
// signals that shrink it. Plain data with pure operations; the daemon guards a pool with its
// pool lock and passes `now` in.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orrery_client::worker_daemon::lanes {

// Names of the caps as the bounds list them.
inline constexpr std::string_view kProviderEntitlementMax = "providerEntitlementMax";
inline constexpr std::string_view kDeviceResourceMax = "deviceResourceMax";
inline constexpr std::string_view kMaxCapacity = "maxCapacity";
// Decision actions.
inline constexpr std::string_view kScaleUp = "scale_up";
inline constexpr std::string_view kScaleDown = "scale_down";
inline constexpr std::string_view kHold = "hold";
// Message of a pressure rule that does not compile (a build defect).
inline constexpr std::string_view kPressureRuleDefect = "lane pressure rule";

// The lane policy of the start-up snapshot.
struct Policy {
  std::optional<std::int64_t> provider_entitlement_max;
  std::optional<std::int64_t> device_resource_max;
  std::int64_t min_capacity = 0;
  std::int64_t normal_capacity = 0;
  std::int64_t max_capacity = 0;
  std::int64_t scale_step = 0;
  double target_utilization = 0;
  double scale_up_queue_age = 0;
  double scale_down_idle_window = 0;
  double cooldown = 0;
};

// The effective maximum and why.
struct Bounds {
  std::vector<std::string> missing;  // unknown outside caps
  std::vector<std::string> binding;  // caps equal to the effective maximum
  std::int64_t effective = 0;        // never negative
  bool below_minimum = false;        // the raw maximum is below minCapacity
};

// One scaling decision.
struct ScaleDecision {
  std::string reason;
  std::string action;  // kScaleUp, kScaleDown or kHold
  std::int64_t from = 0;
  std::int64_t to = 0;
};

enum class SlotState { Running, Free, Draining };

// The smallest of maxCapacity and the known outside caps, and normalCapacity while an outside
// cap is unknown; never negative. Pure.
[[nodiscard]] Bounds effective_max(const Policy& policy);

// The starting lane count: min(E, N) when the maximum falls below the minimum, else the
// larger of min(E, minCapacity) and min(E, N), with N the normal capacity raised to 0.
[[nodiscard]] std::int64_t starting_size(const Policy& policy, const Bounds& bounds);

// The pressure name of a failure text (matched lower-cased), or nothing. Thread-safe.
[[nodiscard]] std::optional<std::string_view> pressure_from_failure(std::string_view text);

// The pool. Plain data; confined to its owner's lock.
struct Pool {
  Policy policy;
  std::optional<double> last_scale_at;
  std::optional<double> low_since;
  std::optional<double> queued_since;
  Bounds bounds;
  std::vector<std::pair<std::int64_t, SlotState>> slots;
  std::int64_t desired = 0;
  std::optional<std::string> pressure;
  double pressure_at = 0;

  // A new pool with the starting size and no slots.
  [[nodiscard]] static Pool create(const Policy& policy);

  // Moves the desired count towards `count` within the bounds; nothing when it stays.
  std::optional<ScaleDecision> set_desired(std::int64_t count, std::string reason, double now);
  // One autoscaling decision at `now`.
  ScaleDecision evaluate(double now);
  // Admits the lowest free slot below `desired` and marks it running; nothing when none is
  // free (then the queue clock starts when lanes run). Nothing when the maximum is 0.
  std::optional<std::int64_t> admit(double now);
  // A lane on `slot` ended: the slot becomes free while admitted, else it goes.
  void release(std::int64_t slot);
  // A pressure signal at `now`; a scale-down decision when it shrank the pool.
  std::optional<ScaleDecision> note_pressure(std::string_view name, double now);
  // Number of running slots.
  [[nodiscard]] std::int64_t running() const;
};

// The operator line of a decision that is not a hold: "[worker] lanes A → B (reason)" and, for
// a scale-down, " — running lanes drain, none are interrupted".
[[nodiscard]] std::string scale_line(const ScaleDecision& decision);

}  // namespace orrery_client::worker_daemon::lanes
