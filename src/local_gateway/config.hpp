#pragma once
// Where the gateway keeps the device's local share state, where the live tray panel page is, which
// bundle version runs, and the device identity the gateway loads at start.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace base::js {
class JsValue;
}  // namespace base::js

namespace local_gateway::config {

inline constexpr std::string_view kShareStateDirVariable = "ORRERY_LOCAL_SHARE_STATE_DIR";
inline constexpr std::string_view kShareStateFolder = ".orrery";

// ORRERY_LOCAL_SHARE_STATE_DIR when set and non-empty; else HOME (set and non-empty) joined with
// ".orrery"; else nothing. Reads the environment only.
[[nodiscard]] std::optional<std::filesystem::path> default_state_dir();

inline constexpr std::string_view kWorkerHomeVariable = "ORRERY_WORKER_HOME";
inline constexpr std::string_view kWorkerHomeFolder = ".orrery-worker";
inline constexpr std::string_view kPanelNotFound =
    "tray panel asset not found (no ~/.orrery/current or bundle panel)";

// HOME when set and non-empty; else nothing. Reads the environment only.
[[nodiscard]] std::optional<std::filesystem::path> home_dir();

// ORRERY_WORKER_HOME when set and non-empty; else HOME (set and non-empty) joined with
// ".orrery-worker"; else nothing. Reads the environment only.
[[nodiscard]] std::optional<std::filesystem::path> default_worker_home();

// The tray panel page and the lowercase hexadecimal SHA-256 of its bytes.
struct PanelAsset {
  std::string bytes;
  std::string sha256;
};

// Reads the page `live_tray_panel_path` finds: the asset, kPanelNotFound when there is none, or
// "<path>: <system description>" when it cannot be read. Blocks on file I/O.
[[nodiscard]] std::expected<PanelAsset, std::string> read_tray_panel_asset(
    const std::optional<std::filesystem::path>& home,
    const std::optional<std::filesystem::path>& bundle_root);

// The whole content of the file at `path`, or "<path>: <system description>" when it cannot be
// read. Links are followed. Blocks on file I/O.
[[nodiscard]] std::expected<std::string, std::string> read_file_text(
    const std::filesystem::path& path);

// This machine's host name (up to the first zero byte of a 256-byte buffer, decoded as UTF-8
// with replacement, possibly empty); nothing when the system refuses it.
[[nodiscard]] std::optional<std::string> host_name();

// The 32-byte Ed25519 seed of a key file in exactly the layout Node writes (119 bytes: the
// PKCS#8 PEM markers around one 64-character base64 line of the RFC 8410 form); nothing for any
// other text. Pure.
[[nodiscard]] std::optional<std::array<std::uint8_t, 32>> node_pem_seed(std::string_view text);

// The device identity loaded once at start. `session` is the device token (possibly empty).
struct BrokerIdentity {
  std::string session;
  std::optional<std::string> cloud;
  std::optional<std::string> tenant_id;
  std::optional<std::string> device_id;
  std::optional<std::string> device_label;
};

// The identity in resolved Worker account values: "token" when JS-truthy as the session (else
// empty); "cloud", "tenantId", "deviceId" and "deviceLabel" when non-empty strings. Pure.
[[nodiscard]] BrokerIdentity device_identity(const base::js::JsValue& resolved);

// The device identity of the Worker Home `home`: its configuration read and resolved with this
// process's environment and `host_name` for the device label, then `device_identity`. Errors:
// the configuration reader's or the resolver's message unchanged. Blocks on file I/O.
[[nodiscard]] std::expected<BrokerIdentity, std::string> load_device_identity(
    const std::filesystem::path& home);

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
