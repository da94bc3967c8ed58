#pragma once
// Where the gateway keeps the device's local share state, where the live tray panel page is, which
// bundle version runs, and the device identity the gateway loads at start.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace local_gateway::config {

inline constexpr std::string_view kShareStateDirVariable = "ORRERY_LOCAL_SHARE_STATE_DIR";
inline constexpr std::string_view kShareStateFolder = ".orrery";

// ORRERY_LOCAL_SHARE_STATE_DIR when set and non-empty; else HOME (set and non-empty) joined with
// ".orrery"; else nothing. Reads the environment only.
[[nodiscard]] std::optional<std::filesystem::path> default_state_dir();

// The device identity loaded once at start. `session` is the device token (possibly empty).
struct BrokerIdentity {
  std::string session;
  std::optional<std::string> cloud;
  std::optional<std::string> tenant_id;
  std::optional<std::string> device_id;
  std::optional<std::string> device_label;
};

// The file of a bundle that names its version.
inline constexpr std::string_view kBundleVersionFile = "VERSION";

// `base` joined with "workers", "orrery-worker", "ui" and "local-share-panel.html".
[[nodiscard]] std::filesystem::path relative(const std::filesystem::path& base);

// The tray panel page: of the live installation (home/.orrery/current) when its status can be
// read (links followed; a folder counts), else of the bundle root when that can; else nothing.
// Reads file status only.
[[nodiscard]] std::optional<std::filesystem::path> live_tray_panel_path(
    const std::optional<std::filesystem::path>& home,
    const std::optional<std::filesystem::path>& bundle_root);

// The running bundle's version: its VERSION file trimmed of Unicode white space, when that
// text is a valid bundle version; nothing without a bundle root, on a read failure or an
// invalid text. Reads the file on every call.
[[nodiscard]] std::optional<std::string> read_running_bundle_version(
    const std::optional<std::filesystem::path>& bundle_root);

// Three dot-separated runs of ASCII digits, optionally "-" or "+" and one or more ASCII letters,
// digits, "." and "-". Pure.
[[nodiscard]] bool valid_bundle_version(std::string_view text);

}  // namespace local_gateway::config
