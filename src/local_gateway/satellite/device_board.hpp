#pragma once
// The desktop shell's board of the account's devices: the tenant's device activity list from the
// Cloud as flat rows, with this device's row overridden by its live local state, and the one
// setting the board changes, whether remote desktop control is allowed on this device.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

namespace orrery_wire::http {
class CloudHttpClient;
}  // namespace orrery_wire::http

namespace local_gateway::session {
class LiveSession;
}  // namespace local_gateway::session

namespace local_gateway::satellite::activity {
class Calls;
}  // namespace local_gateway::satellite::activity

namespace local_gateway::satellite {

namespace device_board {
inline constexpr std::string_view kDevicesPath = "/api/device-activity";
inline constexpr std::string_view kActionDevices = "devices";
inline constexpr std::string_view kActionSettings = "device_settings";
inline constexpr std::string_view kUnreachable = "Orrery is not reachable from this computer";
inline constexpr std::string_view kNotListed = "this Orrery website does not list devices yet";
inline constexpr std::string_view kUnreadable = "Orrery sent an unreadable device list";
inline constexpr std::string_view kStatusFormat = "Orrery answered {} for the device list";
inline constexpr std::string_view kDesktopNotBoolean = "desktop_allowed must be true or false";
inline constexpr std::string_view kOtherDevice = "remote desktop is turned on at the device itself";
inline constexpr std::string_view kSaveFailed = "the switch could not be saved: ";
inline constexpr std::string_view kUnknownRequest = "unknown device request ";
inline constexpr std::chrono::seconds kListTimeout{10};
}  // namespace device_board

// This device's live facts that its row shows.
struct LocalFacts {
  const activity::Calls* calls = nullptr;  // the process's call tracking; outlives the board
  std::string site;                        // the site label (empty reads as "local")
  std::string os;                          // the host platform's os name
};

// The facts of this process: its call tracking, site label and host platform.
[[nodiscard]] LocalFacts process_local_facts();

// Shared read-only between requests once built; the only mutable state it touches is the
// desktop switch file of the state directory.
class DeviceBoard {
public:
  // `cloud_base` loses every trailing "/"; a `device_id` that is empty or only white space counts
  // as absent. Builds its own proxy-free HTTP client.
  DeviceBoard(std::string cloud_base,
              std::string credential,
              std::string tenant_id,
              std::optional<std::string> device_id,
              std::string host_name,
              std::filesystem::path state_dir,
              LocalFacts local = process_local_facts());
  ~DeviceBoard();
  DeviceBoard(const DeviceBoard&) = delete;
  DeviceBoard& operator=(const DeviceBoard&) = delete;

  // Attaches the gateway's live session, whose token replaces the configured credential once
  // one is current. Builder step, before the board is shared.
  DeviceBoard& with_live_session(std::shared_ptr<session::LiveSession> live);

  // {"devices": [rows]} of the tenant's device activity list, or a message for the shell.
  [[nodiscard]] boost::asio::awaitable<std::expected<nlohmann::json, std::string>> devices() const;
  // The board row of one device record of the Cloud's list (keys in ascending byte order).
  [[nodiscard]] nlohmann::json row(const nlohmann::json& record) const;
  // Stores the request's "desktop_allowed" for this device; {"desktop_allowed": <read back>}, or
  // a message. Blocks on file I/O.
  [[nodiscard]] std::expected<nlohmann::json, std::string> settings(
      const nlohmann::json& request) const;
  // Runs a board request by its "action": "devices" or "device_settings".
  [[nodiscard]] boost::asio::awaitable<std::expected<nlohmann::json, std::string>> handle(
      nlohmann::json request) const;

  [[nodiscard]] const std::string& cloud_base() const { return cloud_base_; }
  [[nodiscard]] const std::optional<std::string>& device_id() const { return device_id_; }

private:
  [[nodiscard]] bool is_self(const nlohmann::json& record) const;

  std::string cloud_base_;
  std::string credential_;
  std::string tenant_id_;
  std::string host_name_;
  std::filesystem::path state_dir_;
  std::optional<std::string> device_id_;
  std::shared_ptr<orrery_wire::http::CloudHttpClient> client_;
  std::shared_ptr<session::LiveSession> live_;  // shared with the gateway's loops; may be null
  LocalFacts local_;
};

}  // namespace local_gateway::satellite
