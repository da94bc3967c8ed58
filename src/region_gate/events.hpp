#pragma once
// The `brain.region_admission` events a region gate reports to its listeners: the event
// record, its JSON form, and the listener list a gate shares with its per-route gates.
// `Listeners` is internally locked; listeners run on the emitting thread with no lock held.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "region_gate/verdict.hpp"

namespace region_gate::events {

inline constexpr std::string_view kRegionAdmission = "brain.region_admission";

// Event names.
inline constexpr std::string_view kVerdictChanged = "verdict_changed";
inline constexpr std::string_view kNetworkChange = "network_change";
inline constexpr std::string_view kRequestRefused = "request_refused";

// Causes of a check, carried by "verdict_changed".
inline constexpr std::string_view kCauseStart = "start";
inline constexpr std::string_view kCauseExpired = "expired";
inline constexpr std::string_view kCauseRecheck = "recheck";
inline constexpr std::string_view kCauseNetworkChange = "network_change";
inline constexpr std::string_view kCauseProviderRefusal = "provider_refusal";

// One event. Plain value.
struct GateEvent {
  std::string kind = std::string(kRegionAdmission);
  std::string event;
  std::optional<std::string> cause;          // only on "verdict_changed"
  std::optional<verdict::VerdictKind> from;  // only on "verdict_changed"; none: no verdict held
  std::optional<verdict::PublicVerdict> verdict;
  std::string at;  // the gate clock's reading, as iso_from_ms writes it

  // "verdict_changed" for a check of `cause` that replaced `from` (none when nothing was held).
  [[nodiscard]] static GateEvent verdict_changed(std::string_view cause,
                                                 std::optional<verdict::VerdictKind> from,
                                                 verdict::PublicVerdict verdict,
                                                 std::string at);
  // "network_change", reported before the check it causes starts.
  [[nodiscard]] static GateEvent network_change(std::string at);
  // "request_refused" with the refused verdict.
  [[nodiscard]] static GateEvent request_refused(verdict::PublicVerdict verdict, std::string at);

  // An object with "kind" and "event"; "cause" and "from" (or null) on "verdict_changed" only;
  // the verdict document's members at top level; "at". Members sorted by key.
  [[nodiscard]] nlohmann::json to_json() const;
};

// A listener; it must be callable from any thread and may call back into the gate.
using Listener = std::function<void(const GateEvent&)>;

// The ordered listeners of a gate and its per-route gates (shared through a shared_ptr by
// every gate made from the same main gate). Listeners are never removed.
class Listeners {
public:
  Listeners() = default;
  Listeners(const Listeners&) = delete;
  Listeners& operator=(const Listeners&) = delete;

  // Appends `listener` and returns its id: 1 for the first registration on this list, then
  // one more per registration. Any thread.
  std::uint64_t on_event(Listener listener);

  // Calls every listener registered before the call, in registration order, on this thread,
  // with no lock held. A listener registered meanwhile does not receive this event.
  void emit(const GateEvent& event) const;

private:
  mutable std::mutex mutex_;  // guards last_id_ and entries_
  std::uint64_t last_id_ = 0;
  std::vector<std::pair<std::uint64_t, std::shared_ptr<const Listener>>> entries_;
};

}  // namespace region_gate::events
