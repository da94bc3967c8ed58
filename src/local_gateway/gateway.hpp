#pragma once
// The front door's one per-process state: the options the gateway mode fills, the switches that
// turn native route families on, the clock, the shared HTTP client pool and the local-write
// epoch; and the router that hands every request to the front door handler.

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "http_server/server.hpp"
#include "local_gateway/config.hpp"
#include "local_gateway/families.hpp"

namespace http_client {
class ConnectionPool;
}  // namespace http_client

namespace local_gateway {

namespace proxy {
class Upstream;
}  // namespace proxy

inline constexpr std::string_view kNoStateDir =
    "no Orrery local state directory (ORRERY_LOCAL_SHARE_STATE_DIR or a home directory)";
inline constexpr std::string_view kDiscoveryNotWritten =
    "[gateway] session-broker discovery file not written: ";

// What the gateway mode fills at start.
struct GatewayOptions {
  std::shared_ptr<proxy::Upstream> upstream;  // present in upstream mode only
  config::BrokerIdentity identity;
  std::optional<std::string> gateway_instance;  // ORRERY_GATEWAY_INSTANCE
  std::optional<std::filesystem::path> bundle_root;
  std::optional<std::filesystem::path> home_dir;
  std::optional<std::filesystem::path> state_dir;
};

// Wall-clock milliseconds since the Unix epoch.
using ClockFn = std::function<std::uint64_t()>;
// The session-broker discovery file's credential in a state directory, or nothing.
using DiscoverySecretReader =
    std::function<std::optional<std::string>(const std::filesystem::path& state_dir)>;

// Built once at start, then shared read-only (std::shared_ptr<const Gateway>) by every request
// task; only the local-write epoch and the families' own interior state change afterwards.
class Gateway {
public:
  // Every field but the options at its default: the process's clock, an empty connection pool,
  // epoch 0, no optional family, port 0.
  explicit Gateway(GatewayOptions options);

  // The switches: each stores its argument in place of the previous one. Before sharing only.
  Gateway& with_clock(ClockFn clock);
  Gateway& with_task_live(std::shared_ptr<TaskLive> task_live);
  Gateway& with_panel(std::shared_ptr<PanelGate> panel);
  Gateway& with_native_broker(std::shared_ptr<NativeBroker> broker);
  Gateway& with_native_first_run(std::shared_ptr<NativeFirstRun> first_run);
  Gateway& with_capability_verification(std::shared_ptr<CapabilityVerification> loop);
  // Switches a local route family on (a null pointer switches it off).
  Gateway& with_family(LocalFamily family, std::shared_ptr<FamilyRoutes> routes);
  // Where the upstream service's discovery file is read without a native broker.
  Gateway& with_discovery_reader(DiscoverySecretReader reader);
  // Records the real listen port; before sharing only.
  void set_port(std::uint16_t port) { port_ = port; }

  // Starts the first-run observer when that family is present; its handle, else nothing.
  [[nodiscard]] std::shared_ptr<void> start_first_run() const;
  // Without a broker: nothing. Without a state directory: kNoStateDir. Else the broker's
  // publication (path or error text) with the port, the Cloud origin and the clock's time.
  [[nodiscard]] std::optional<std::expected<std::filesystem::path, std::string>>
  publish_session_broker_discovery() const;
  // The broker's verdict when present; else the discovery file's credential compared in
  // constant time (false without header, state directory or credential). Reads a file.
  [[nodiscard]] bool broker_auth_ok(std::optional<std::string_view> header) const;
  // The instance text when set and not empty, else null.
  [[nodiscard]] nlohmann::json gateway_instance() const;
  // The running bundle's version, read anew on each call, or null.
  [[nodiscard]] nlohmann::json bundle_version() const;

  [[nodiscard]] const GatewayOptions& options() const { return options_; }
  [[nodiscard]] std::uint64_t now_ms() const { return clock_(); }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::atomic<std::uint64_t>& local_write_epoch() const { return *epoch_; }
  // The same counter, shared with route families that compare against it later.
  [[nodiscard]] std::shared_ptr<const std::atomic<std::uint64_t>> local_write_epoch_cell() const {
    return epoch_;
  }
  [[nodiscard]] const std::shared_ptr<const http_client::ConnectionPool>& http_pool() const {
    return http_pool_;
  }
  [[nodiscard]] TaskLive* task_live() const { return task_live_.get(); }
  [[nodiscard]] PanelGate* panel() const { return panel_.get(); }
  [[nodiscard]] NativeBroker* broker() const { return broker_.get(); }
  [[nodiscard]] CapabilityVerification* capability_verification() const {
    return capability_verification_.get();
  }
  // The family's routes, or null when it is switched off.
  [[nodiscard]] FamilyRoutes* family(LocalFamily family) const {
    return families_[static_cast<std::size_t>(family)].get();
  }

private:
  GatewayOptions options_;
  ClockFn clock_;
  std::shared_ptr<const http_client::ConnectionPool> http_pool_;  // shared with route families
  // Advanced around every credentialed mutating local request; shared with the share routes.
  std::shared_ptr<std::atomic<std::uint64_t>> epoch_;
  std::shared_ptr<TaskLive> task_live_;
  std::shared_ptr<PanelGate> panel_;
  std::shared_ptr<NativeBroker> broker_;
  std::shared_ptr<NativeFirstRun> first_run_;
  std::shared_ptr<CapabilityVerification> capability_verification_;
  std::array<std::shared_ptr<FamilyRoutes>, kLocalFamilyCount> families_;
  DiscoverySecretReader discovery_reader_;
  std::uint16_t port_ = 0;
};

// The handler the loopback server runs: every request, whatever its method and path, goes to
// the front door with the shared gateway.
[[nodiscard]] http_server::Handler router(std::shared_ptr<const Gateway> gateway);

}  // namespace local_gateway
