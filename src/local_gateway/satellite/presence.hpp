#pragma once
// The native gateway's presence reporter: on a timer it finds this device's Cloud record and
// posts one presence document with the host facts, the directory inventory, the resource digest
// (and the manifest when the Cloud may lack it) and the activity snapshot, and it keeps a health
// record of its last attempts for the tray.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/js/value.hpp"
#include "local_gateway/satellite/activity.hpp"
#include "local_gateway/satellite/host.hpp"
#include "local_gateway/satellite/resources.hpp"

namespace orrery_wire::http {
class CloudHttpClient;
}  // namespace orrery_wire::http

namespace local_gateway::session {
class LiveSession;
}  // namespace local_gateway::session

namespace local_gateway::satellite::timers {
class TickClock;
class Timers;
}  // namespace local_gateway::satellite::timers

namespace local_gateway::satellite::presence {

inline constexpr std::string_view kNotRegistered =
    "this Device is not registered with Cloud for the signed-in tenant";
inline constexpr std::string_view kFindNotFunction =
    "((intermediate value) || []).find is not a function";
inline constexpr std::string_view kNullName = "Cannot read properties of null (reading 'name')";
inline constexpr std::string_view kInventoryLogPrefix = "[local-share-tray] inventory runner failed: ";
inline constexpr std::string_view kDevicesPath = "/api/devices?tenantId=";
inline constexpr std::chrono::seconds kCloudTimeout{10};
inline constexpr std::chrono::seconds kFirstReport{1};
inline constexpr std::chrono::seconds kPeriod{5};
// Failure messages kept in the health record are cut to this many UTF-16 code units.
inline constexpr std::size_t kMessageLimit = 300;

// What the gateway gives the reporter.
struct PresenceConfig {
  std::string cloud_base;  // empty when the gateway has none
  std::string credential;  // used when no live session supplies one
  std::optional<std::string> tenant_id;
  std::optional<std::string> device_id;
};

// The directory inventory as the reporter runs it: the list of directory values, or a failure
// message. One run may be shared by overlapping reports.
class DirectoryInventory {
public:
  virtual ~DirectoryInventory() = default;
  [[nodiscard]] virtual boost::asio::awaitable<std::expected<base::js::JsArray, std::string>>
  run() = 0;
};

// The reporter's last attempts; times are ISO-8601 instants of the reporter's clock.
struct PresenceHealth {
  std::optional<std::string> attempted_at;
  std::optional<std::string> ok_at;
  std::optional<std::string> failed_at;
  std::optional<std::string> error;
  std::optional<std::string> inventory_ok_at;
  std::optional<std::string> inventory_failed_at;
  std::optional<std::string> inventory_error;
  std::uint64_t consecutive_failures = 0;

  bool operator==(const PresenceHealth&) const = default;
};

// How one report ended.
struct Succeeded {
  base::js::JsValue answer;  // null when the Cloud call was not made
};
struct NotRegistered {};
struct Failed {
  std::string message;
};
struct Skipped {};
using Outcome = std::variant<Succeeded, NotRegistered, Failed, Skipped>;

using Clock = std::function<std::int64_t()>;
using ActivitySource = std::function<activity::Report()>;

// One per gateway, shared by its timers through std::shared_ptr. Builder steps run before it is
// shared; afterwards the health record (one mutex, held only to copy or assign) and the resource
// cache are the only mutable state.
class DevicePresence {
public:
  // Builds its own proxy-free HTTP client; the clock is the system clock; the resource source is
  // off; there is no live session, activity source or inventory.
  DevicePresence(PresenceConfig config, host::HostFactsSource host_facts);

  DevicePresence& with_live_session(std::shared_ptr<session::LiveSession> live);
  // Replaces the resources with a new record for `source` built with `context`.
  DevicePresence& with_resources(resources::ManifestSource source,
                                 resources::BuildContext context);
  DevicePresence& with_activity(ActivitySource activity);
  DevicePresence& with_inventory(std::shared_ptr<DirectoryInventory> inventory);
  DevicePresence& with_clock(Clock clock);

  // Starts the repeating report (every kPeriod, first after kPeriod, never overlapping itself,
  // failures logged) and the one-shot first report (after kFirstReport, unguarded, silent) on
  // `executor`, and appends their handles to `timers`, the repeating one first.
  static void arm(const std::shared_ptr<DevicePresence>& self,
                  const boost::asio::any_io_executor& executor,
                  std::shared_ptr<timers::TickClock> clock,
                  timers::Timers& timers);

  // A copy of the health record.
  [[nodiscard]] PresenceHealth health() const;
  // One presence report.
  [[nodiscard]] boost::asio::awaitable<Outcome> report();
  // One Cloud call with the live session's token (else the configured credential), `connection`
  // close and kCloudTimeout.
  [[nodiscard]] boost::asio::awaitable<std::expected<std::optional<base::js::JsValue>, std::string>>
  cloud_json(std::string method, std::string path, std::optional<std::string> body) const;

  // The line the repeating report logs for a failure.
  [[nodiscard]] static std::string failure_line(const PresenceHealth& health,
                                                std::string_view message);

private:
  // The device id, not registered, or a failure.
  using Resolved = std::variant<std::string, NotRegistered, Failed>;
  [[nodiscard]] boost::asio::awaitable<Resolved> resolve_device(const std::string& hostname) const;
  [[nodiscard]] boost::asio::awaitable<Outcome> report_inner();
  [[nodiscard]] std::string now_iso() const;

  PresenceConfig config_;
  host::HostFactsSource host_facts_;
  std::shared_ptr<orrery_wire::http::CloudHttpClient> client_;
  Clock clock_;
  std::shared_ptr<resources::PresenceResources> resources_;
  std::shared_ptr<DirectoryInventory> inventory_;
  std::shared_ptr<session::LiveSession> live_;
  ActivitySource activity_;
  mutable std::mutex mutex_;  // guards health_
  PresenceHealth health_;
};

}  // namespace local_gateway::satellite::presence
