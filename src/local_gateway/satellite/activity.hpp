#pragma once
// What this device is doing, for its presence reports and the device board: "working" while a
// Dezi call runs (and for a while after), "needs" while something waits for the person at the
// device, otherwise "idle"; the device's site label; and the remote-desktop switch file kept in
// the gateway's state directory.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace base {
class Clock;
}  // namespace base

namespace local_gateway::platform {
class HostPlatform;
}  // namespace local_gateway::platform

namespace local_gateway::satellite::activity {

inline constexpr std::string_view kWorking = "working";
inline constexpr std::string_view kNeeds = "needs";
inline constexpr std::string_view kIdle = "idle";

inline constexpr std::string_view kSiteVariable = "ORRERY_DEVICE_SITE";
inline constexpr std::string_view kSiteCloud = "cloud";
inline constexpr std::string_view kSiteLocal = "local";

inline constexpr std::string_view kSwitchFile = "remote-desktop.json";
inline constexpr std::string_view kSwitchTempFile = "remote-desktop.json.tmp";
inline constexpr std::string_view kAllowedKey = "allowed";
inline constexpr std::string_view kVersionKey = "version";

// Longest kept label and needs text, in Unicode code points.
inline constexpr std::size_t kLabelLimit = 40;
inline constexpr std::size_t kNeedsLimit = 120;
// How long a device still counts as working after its last call ended.
inline constexpr std::int64_t kWorkingGraceMs = 10'000;

// A state name (kWorking, kNeeds or kIdle) and its text (the label, the needs text or empty).
struct State {
  std::string name;
  std::string text;
  bool operator==(const State&) const = default;
};

// The Dezi calls of one process and what waits for the person. Internally synchronised: the two
// counters are sequentially consistent atomics read without a lock, the label and the needs text
// each have a lock held only for a copy or a replacement. Any thread.
class Calls {
public:
  // Ends the call it was returned for when dropped. Move-only; the Calls must outlive it.
  class Running {
  public:
    Running(Running&& other) noexcept;
    Running& operator=(Running&& other) noexcept;
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    ~Running();

  private:
    friend class Calls;
    explicit Running(Calls* calls) : calls_(calls) {}
    Calls* calls_;  // null once moved from
  };

  // Reads wall time from `clock`, which must outlive the Calls.
  explicit Calls(const base::Clock& clock);
  Calls(const Calls&) = delete;
  Calls& operator=(const Calls&) = delete;

  // Counts a call as running and keeps the first kLabelLimit code points of `label` (the called
  // tool's name, or empty) as the latest label.
  [[nodiscard]] Running begin(std::string_view label);
  // ("working", label) while a call runs or within kWorkingGraceMs of the last change (a clock
  // that went back counts too); else ("needs", text) when something waits; else ("idle", "").
  [[nodiscard]] State state() const;
  // Keeps the first kNeedsLimit code points of `text`; nothing clears it.
  void set_needs(std::optional<std::string_view> text);

private:
  void end();
  [[nodiscard]] std::int64_t now_ms() const;

  const base::Clock& clock_;
  std::atomic<std::uint64_t> running_{0};
  std::atomic<std::int64_t> last_change_{0};  // epoch ms of the last begin or end; 0 before
  mutable std::mutex label_mutex_;            // guards label_
  std::string label_;
  mutable std::mutex needs_mutex_;  // guards needs_
  std::optional<std::string> needs_;
};

using Running = Calls::Running;

// The process's call tracking on the system clock, created on first use.
[[nodiscard]] Calls& calls();
// calls().begin, calls().state and calls().set_needs.
[[nodiscard]] Running begin(std::string_view label);
[[nodiscard]] State state();
void set_needs(std::optional<std::string_view> text);

// Whether any firmware text, trimmed and with ASCII letters lower-cased, is the cloud asset tag
// or a hosting provider's name, alone or followed by a space and more. Pure.
[[nodiscard]] bool cloud_firmware(std::span<const std::string> texts);

// The site label: `variable` when it is exactly "cloud" or "local"; otherwise "cloud" when the
// platform's firmware texts pass `cloud_firmware`, else "local". Reads firmware files.
[[nodiscard]] std::string site_label(std::optional<std::string_view> variable,
                                     const platform::HostPlatform& platform);
// The process's site label from ORRERY_DEVICE_SITE and the host platform, computed once.
[[nodiscard]] const std::string& site();

// What the presence report carries, in this order.
struct Report {
  std::string text;
  std::string state;
  std::string os;
  std::string site;
  bool desktop_allowed = false;
  bool operator==(const Report&) const = default;
};

// The state of `calls`, the given site and os, and the switch of `dir`. Reads the switch file.
[[nodiscard]] Report report(const Calls& calls,
                            std::string_view site,
                            std::string_view os,
                            const std::filesystem::path& dir);
// The same for this process: its calls, site and host platform.
[[nodiscard]] Report report(const std::filesystem::path& dir);

// The remote-desktop switch of `dir`: its boolean "allowed"; false when the file is missing,
// unreadable, not JSON or without a boolean "allowed". Blocks on file I/O; no lock.
[[nodiscard]] bool desktop_allowed(const std::filesystem::path& dir);

// Creates `dir` with its missing parents, then replaces the switch file with
// {"allowed":<allowed>,"version":1} through the safe-file writer (fixed sibling
// "remote-desktop.json.tmp", default file mode). The system's error text of the failed step.
// Blocks on file I/O; the rename makes each write whole.
[[nodiscard]] std::expected<void, std::string> set_desktop_allowed(const std::filesystem::path& dir,
                                                                   bool allowed);

}  // namespace local_gateway::satellite::activity
