#pragma once
// The Worker daemon's Derod region gate: started once at start-up, re-checked on a thread of
// its own ("brain-region") every 15 s, with a line on standard output for each gate event an
// operator should see. The handle owns that thread and stops and joins it when dropped.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/js/value.hpp"

namespace region_gate::gate {
class BrainRegionGate;
}  // namespace region_gate::gate

namespace region_gate::policy {
struct EgressRoute;
}  // namespace region_gate::policy

namespace orrery_client::worker_daemon::region {

// The gate's state file inside the state folder.
inline constexpr std::string_view kStateFile = "brain-region.json";
// The re-check thread's name and pace.
inline constexpr std::string_view kThreadName = "brain-region";
inline constexpr std::chrono::milliseconds kTickInterval{15000};

// The verdict the device last reported (the snapshot's `brainRegion`), when its `verdict`,
// `country` and `reason` are all strings.
struct RegionHint {
  std::string verdict;
  std::string country;
  std::string reason;

  [[nodiscard]] static std::optional<RegionHint> from_value(const base::js::JsValue* value);
  bool operator==(const RegionHint&) const = default;
};

// Builds the gate for a state file, an egress route and the Cloud base address.
using GateFactory = std::function<std::shared_ptr<region_gate::gate::BrainRegionGate>(
    const std::filesystem::path& state_file,
    const region_gate::policy::EgressRoute& route,
    const std::string& base)>;
// Receives each event line (default: standard output).
using LineSink = std::function<void(const std::string& line)>;

// A running gate with its re-check thread. Internally synchronised.
class RegionGate {
public:
  // The outcome of `start`: a gate, no gate (a loopback Authority: both empty), or an error.
  struct Started {
    std::shared_ptr<RegionGate> gate;
    std::optional<std::string> error;
  };

  // Starts the gate for `cloud` (trailing "/" removed) with its state file in `state_dir` and
  // the hint as the listener's seed; returns after the first check. `factory` defaults to the
  // production gate; `tick` and `sink` are settings tests shrink and capture. Blocks.
  [[nodiscard]] static Started start(std::string_view cloud,
                                     std::string_view state_dir,
                                     std::optional<RegionHint> hint,
                                     GateFactory factory = nullptr,
                                     std::chrono::milliseconds tick = kTickInterval,
                                     LineSink sink = nullptr);

  ~RegionGate();
  RegionGate(const RegionGate&) = delete;
  RegionGate& operator=(const RegionGate&) = delete;

  // The shared gate.
  [[nodiscard]] std::shared_ptr<region_gate::gate::BrainRegionGate> gate() const;
  // The gate's public verdict document as a value.
  [[nodiscard]] base::js::JsValue report() const;

  struct Impl;

private:
  explicit RegionGate(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The line for a gate event's JSON form, for "verdict_changed", "request_refused" and
// "network_change" only: "[worker] {kind} {event}", then ": {verdict}", " {country}",
// " ({reason})" and " list={listVersion}" for each that is a non-empty string.
[[nodiscard]] std::optional<std::string> event_line(const nlohmann::json& event);

}  // namespace orrery_client::worker_daemon::region
