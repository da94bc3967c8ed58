#include "local_gateway/gateway.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "base/constant_time.hpp"
#include "http_client/connection_pool.hpp"
#include "local_gateway/broker/discovery.hpp"
#include "local_gateway/front_door.hpp"
#include "local_gateway/session.hpp"
#include "region_gate/time.hpp"

namespace local_gateway {

Gateway::Gateway(GatewayOptions options)
    : options_(std::move(options)),
      clock_(&session::system_clock),
      http_pool_(std::make_shared<http_client::ConnectionPool>()),
      epoch_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      // Without a native broker the credential is the one the upstream service published.
      discovery_reader_([](const std::filesystem::path& state_dir) -> std::optional<std::string> {
        const auto document = broker::discovery::read_session_broker_discovery(state_dir);
        return document ? broker::discovery::discovery_secret(*document) : std::nullopt;
      }) {}

Gateway& Gateway::with_clock(ClockFn clock) {
  clock_ = std::move(clock);
  return *this;
}

Gateway& Gateway::with_task_live(std::shared_ptr<TaskLive> task_live) {
  task_live_ = std::move(task_live);
  return *this;
}

Gateway& Gateway::with_panel(std::shared_ptr<PanelGate> panel) {
  panel_ = std::move(panel);
  return *this;
}

Gateway& Gateway::with_native_broker(std::shared_ptr<NativeBroker> broker) {
  broker_ = std::move(broker);
  return *this;
}

Gateway& Gateway::with_native_first_run(std::shared_ptr<NativeFirstRun> first_run) {
  first_run_ = std::move(first_run);
  return *this;
}

Gateway& Gateway::with_capability_verification(std::shared_ptr<CapabilityVerification> loop) {
  capability_verification_ = std::move(loop);
  return *this;
}

Gateway& Gateway::with_family(LocalFamily family, std::shared_ptr<FamilyRoutes> routes) {
  families_[static_cast<std::size_t>(family)] = std::move(routes);
  return *this;
}

Gateway& Gateway::with_discovery_reader(DiscoverySecretReader reader) {
  discovery_reader_ = std::move(reader);
  return *this;
}

std::shared_ptr<void> Gateway::start_first_run() const {
  return first_run_ ? first_run_->start_observer() : nullptr;
}

std::optional<std::expected<std::filesystem::path, std::string>>
Gateway::publish_session_broker_discovery() const {
  if (!broker_) {
    return std::nullopt;
  }
  if (!options_.state_dir) {
    return std::unexpected(std::string(kNoStateDir));
  }
  return broker_->publish(*options_.state_dir, port_, options_.identity.cloud,
                          region_gate::time::iso_from_ms(static_cast<std::int64_t>(now_ms())));
}

bool Gateway::broker_auth_ok(std::optional<std::string_view> header) const {
  if (broker_) {
    return broker_->verify(header);
  }
  if (!header || !options_.state_dir) {
    return false;
  }
  const auto secret = discovery_reader_(*options_.state_dir);
  if (!secret || secret->empty() || header->empty()) {
    return false;
  }
  return base::constant_time_equal(*header, *secret);
}

nlohmann::json Gateway::gateway_instance() const {
  if (options_.gateway_instance && !options_.gateway_instance->empty()) {
    return *options_.gateway_instance;
  }
  return nullptr;
}

nlohmann::json Gateway::bundle_version() const {
  if (auto version = config::read_running_bundle_version(options_.bundle_root)) {
    return std::move(*version);
  }
  return nullptr;
}

http_server::Handler router(std::shared_ptr<const Gateway> gateway) {
  return [gateway = std::move(gateway)](http_server::Request request) {
    return front_door::handle(gateway, std::move(request));
  };
}

}  // namespace local_gateway
