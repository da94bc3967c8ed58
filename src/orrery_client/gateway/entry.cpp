#include "orrery_client/gateway/entry.hpp"

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "base/random.hpp"
#include "base/text.hpp"
#include "http_server/server.hpp"
#include "local_gateway/broker/native_broker.hpp"
#include "local_gateway/broker/routes.hpp"
#include "local_gateway/config.hpp"
#include "local_gateway/front_door_drain.hpp"
#include "local_gateway/gateway.hpp"
#include "local_gateway/panel.hpp"
#include "local_gateway/proxy.hpp"
#include "local_gateway/routes/ai_provider_routes.hpp"
#include "local_gateway/satellite/cloud.hpp"
#include "local_gateway/satellite/host.hpp"
#include "local_gateway/satellite/inventory_runner.hpp"
#include "local_gateway/satellite/presence.hpp"
#include "local_gateway/satellite/timers.hpp"
#include "local_gateway/session.hpp"
#include "orrery_client/gateway/listen.hpp"
#include "region_gate/sources/host_observer.hpp"
#include "region_gate/time.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orrery_client::gateway {
namespace {

namespace asio = boost::asio;
namespace lg = local_gateway;

// Request bodies the front door reads whole: above the largest body a route accepts (16 MiB),
// so that the routes give their own refusal.
constexpr std::uint64_t kFrontDoorBodyLimit = 32 * 1024 * 1024;
constexpr int kServeThreads = 4;

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  return std::string(value);
}

void notice(std::string_view line) { fmt::print(stderr, "[gateway] {}\n", line); }

// The switches whose families or loops are not part of this build, each with the note printed
// when it is on: their routes answer the unported 502 or their loops do not run.
struct Unbuilt {
  bool GatewayArgs::*flag;
  std::string_view name;
};
constexpr Unbuilt kUnbuilt[] = {
    {&GatewayArgs::native_local_reads, "--native-local-reads"},
    {&GatewayArgs::catalog_sync, "--catalog-sync"},
    {&GatewayArgs::keep_awake_loop, "--keep-awake-loop"},
    {&GatewayArgs::native_share_control, "--native-share-control"},
    {&GatewayArgs::share_schedule_loop, "--share-schedule-loop"},
    {&GatewayArgs::tray_intents_loop, "--tray-intents-loop"},
    {&GatewayArgs::brain_hand_pairing, "--vuzed-avov-pairing"},
    {&GatewayArgs::native_tray_intents, "--native-tray-intents"},
    {&GatewayArgs::native_first_run_ai_cli, "--native-first-run-ai-cli"},
    {&GatewayArgs::native_hand_access_admit, "--native-hand-access-admit"},
    {&GatewayArgs::launch_worker_daemons, "--launch-worker-daemons"},
    {&GatewayArgs::native_workspaces_fs_handoff, "--native-workspaces-fs-handoff"},
    {&GatewayArgs::native_gateway_loops, "--native-gateway-loops"},
};

// What composition hands the serving task.
struct Composed {
  std::shared_ptr<lg::Gateway> gateway;
  ListenAddress listen;
  std::shared_ptr<lg::satellite::presence::DevicePresence> presence;
  std::optional<std::filesystem::path> state_dir;
  bool publishes_broker_discovery = false;
};

std::expected<Composed, std::string> compose(const GatewayArgs& args, base::Random& random) {
  auto listen = listen_address(args.listen, env_text("ORRERY_GATEWAY_PORT"));
  if (!listen) {
    return std::unexpected(std::move(listen.error()));
  }
  std::optional<std::filesystem::path> worker_home;
  if (args.worker_home) {
    worker_home = *args.worker_home;
  } else {
    worker_home = lg::config::default_worker_home();
  }
  if (!worker_home) {
    return std::unexpected(std::string(kNoWorkerHome));
  }
  auto identity = lg::config::load_device_identity(*worker_home);
  if (!identity) {
    return std::unexpected(std::move(identity.error()));
  }
  if (!identity->cloud || identity->session.empty() || !identity->tenant_id) {
    return std::unexpected(std::string(kNeedsCloudSession));
  }
  std::shared_ptr<lg::proxy::Upstream> upstream;
  if (args.upstream) {
    auto parsed = lg::proxy::Upstream::parse(*args.upstream);
    if (!parsed) {
      return std::unexpected(std::move(parsed.error()));
    }
    if (forwards_to_itself((*parsed)->origin(), listen->port)) {
      return std::unexpected(fmt::format(kSelfForward, (*parsed)->origin()));
    }
    upstream = std::move(*parsed);
  }
  std::optional<std::filesystem::path> bundle_root;
  if (args.bundle_root) {
    bundle_root = *args.bundle_root;
  } else if (auto from_env = env_text("ORRERY_BUNDLE_ROOT")) {
    bundle_root = *from_env;
  }
  if (!bundle_root) {
    return std::unexpected(std::string(kBundleRootRequired));
  }
  std::error_code error;
  if (!std::filesystem::is_directory(*bundle_root, error)) {
    return std::unexpected(fmt::format(kBundleRootNotDirectory, bundle_root->string()));
  }
  if (upstream) {
    if (auto refusal = local_only_refusal(args)) {
      return std::unexpected(std::string(*refusal));
    }
  } else if (args.native_http_guards) {
    return std::unexpected(std::string(kHttpGuardsNeedUpstream));
  }

  auto live = lg::session::LiveSession::create();
  const auto state_dir = lg::config::default_state_dir();
  Composed composed;
  composed.listen = *listen;
  composed.state_dir = state_dir;
  if (args.presence_loop) {
    lg::satellite::presence::PresenceConfig config{identity->cloud.value_or(""), identity->session,
                                                   identity->tenant_id, identity->device_id};
    auto presence = std::make_shared<lg::satellite::presence::DevicePresence>(
        std::move(config), lg::satellite::host::live_host_facts(bundle_root));
    auto runner = std::make_shared<lg::satellite::inventory::InventoryRunner>(
        lg::satellite::inventory::kPresenceScanTimeout,
        [] { return lg::satellite::inventory_env::InventoryEnv::live(); });
    presence->with_live_session(live).with_inventory(
        std::make_shared<lg::satellite::inventory::RunnerInventory>(std::move(runner)));
    composed.presence = std::move(presence);
    notice(
        "device presence owns POST /api/devices/<id>/presence (every 5 s, with the directory "
        "inventory); the JS gateway must not report presence too. The device resource manifest "
        "is not reported: resource discovery is not part of this build");
  }
  lg::GatewayOptions options;
  options.upstream = std::move(upstream);
  options.identity = *identity;
  options.gateway_instance = env_text("ORRERY_GATEWAY_INSTANCE");
  options.bundle_root = bundle_root;
  options.home_dir = lg::config::home_dir();
  options.state_dir = state_dir;
  const bool local_mode = !options.upstream;
  auto gateway = std::make_shared<lg::Gateway>(std::move(options));
  if (local_mode || args.native_http_guards) {
    gateway->with_panel(std::make_shared<lg::panel::NativePanel>(
        random,
        [home = lg::config::home_dir(),
         bundle_root]() -> std::expected<lg::PanelAsset, std::string> {
          auto asset = lg::config::read_tray_panel_asset(home, bundle_root);
          if (!asset) {
            return std::unexpected(std::move(asset.error()));
          }
          return lg::PanelAsset{std::move(asset->bytes), std::move(asset->sha256)};
        }));
    if (args.native_http_guards) {
      notice(
          "local surface gate owns panel tickets, panel cookies and unauthenticated refusals");
    }
  }
  if (args.native_session_broker) {
    auto broker =
        std::make_shared<lg::broker::NativeSessionBroker>(lg::broker::kMintTimeout, random);
    gateway->with_native_broker(broker).with_family(
        lg::LocalFamily::SessionBroker,
        std::make_shared<lg::broker::SessionBrokerRoutes>(
            *identity, [gateway = gateway.get()] { return gateway->now_ms(); },
            lg::satellite::cloud::cloud_http_client(), broker));
    composed.publishes_broker_discovery = true;
    notice(
        "session broker owns gateway-session-broker.json and POST "
        "/api/local/session-broker/mint; the JS gateway must not serve them too");
  }
  // The AI access snapshot needs only the region gate; the provider routes themselves are not
  // part of this build and answer the unported 502.
  gateway->with_family(lg::LocalFamily::AiProviders,
                       std::make_shared<lg::routes::AiProviderRoutes>(
                           nullptr, nullptr,
                           std::make_shared<const region_gate::sources::CloudflareHostObserver>(),
                           lg::routes::EnvSources{}));
  for (const Unbuilt& unbuilt : kUnbuilt) {
    if (args.*(unbuilt.flag)) {
      notice(fmt::format("{} is not part of this build: its routes answer 502 and its loops do "
                         "not run",
                         unbuilt.name));
    }
  }
  composed.gateway = std::move(gateway);
  return composed;
}

// Serves until SIGINT or SIGTERM, then lets every answer under way finish.
std::expected<void, std::string> serve(Composed composed) {
  asio::io_context io(kServeThreads);
  lg::satellite::timers::Timers loop_timers;
  http_server::Settings settings;
  settings.body_limit = kFrontDoorBodyLimit;
  auto server = http_server::Server::bind(io.get_executor(), composed.listen.ip,
                                          composed.listen.port, settings);
  if (!server) {
    return std::unexpected(fmt::format("{}:{}: {}", composed.listen.ip, composed.listen.port,
                                       server.error().detail));
  }
  composed.gateway->set_port(composed.listen.port);
  if (auto bound = (*server)->local_addr()) {
    notice(fmt::format("front door listening on {}", *bound));
  }
  if (composed.publishes_broker_discovery) {
    if (auto published = composed.gateway->publish_session_broker_discovery();
        published && !*published) {
      fmt::print(stderr, "{}{}\n", lg::kDiscoveryNotWritten, published->error());
    }
  }
  if (composed.presence) {
    lg::satellite::presence::DevicePresence::arm(composed.presence, io.get_executor(),
                                                 lg::satellite::timers::steady_tick_clock(),
                                                 loop_timers);
  }
  std::shared_ptr<const lg::Gateway> shared = composed.gateway;
  auto& drain = lg::front_door_drain::drain();
  auto signals = std::make_shared<asio::signal_set>(io, SIGINT, SIGTERM);
  auto done = asio::co_spawn(
      io,
      (*server)->run(drain.wrap(lg::router(shared)),
                     [signals, &drain]() -> asio::awaitable<void> {
                       (void)co_await signals->async_wait(asio::use_awaitable);
                       drain.begin_closing();
                     }),
      asio::use_future);
  std::vector<std::jthread> threads;
  for (int i = 0; i < kServeThreads; ++i) {
    threads.emplace_back([&io] { io.run(); });
  }
  std::string failure;
  try {
    done.get();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  drain.served_out();
  loop_timers.stop();
  io.stop();
  threads.clear();
  // Nothing that holds I/O objects outlives the io_context.
  shared.reset();
  composed.gateway.reset();
  composed.presence.reset();
  if (!failure.empty()) {
    return std::unexpected(failure);
  }
  return {};
}

}  // namespace

std::optional<std::string_view> local_only_refusal(const GatewayArgs& args) {
  const std::pair<bool GatewayArgs::*, std::string_view> order[] = {
      {&GatewayArgs::keep_awake_loop,
       "--keep-awake-loop is Local mode only (the JS gateway owns keep-awake behind --upstream)"},
      {&GatewayArgs::native_share_control,
       "--native-share-control is Local mode only (the JS gateway owns the share routes behind "
       "--upstream)"},
      {&GatewayArgs::share_schedule_loop,
       "--share-schedule-loop is Local mode only (the JS gateway owns the schedule behind "
       "--upstream)"},
      {&GatewayArgs::native_workspaces_fs_handoff,
       "--native-workspaces-fs-handoff is Local mode only (the JS gateway owns these routes "
       "behind --upstream)"},
      {&GatewayArgs::native_local_reads,
       "--native-local-reads is Local mode only (the JS gateway owns these routes behind "
       "--upstream)"},
      {&GatewayArgs::native_session_broker,
       "--native-session-broker is Local mode only (the JS gateway owns "
       "gateway-session-broker.json and mint behind --upstream)"},
      {&GatewayArgs::native_hand_access_admit,
       "--native-hand-access-admit is Local mode only (the JS gateway owns hand-access behind "
       "--upstream)"},
  };
  for (const auto& [flag, refusal] : order) {
    if (args.*flag) {
      return refusal;
    }
  }
  return std::nullopt;
}

std::expected<void, std::string> run(GatewayArgs args) {
  base::SystemRandom random;
  auto composed = compose(args, random);
  if (!composed) {
    return std::unexpected(std::move(composed.error()));
  }
  return serve(std::move(*composed));
}

int run_native_gateway(const std::vector<std::string>& /*words*/) {
  fmt::print(stderr, "error: {}\n", kGatewayUnavailable);
  return 1;
}

}  // namespace orrery_client::gateway
