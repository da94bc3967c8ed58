#include "orrery_client/cli/home.hpp"

#include <chrono>
#include <system_error>
#include <thread>

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/random.hpp"
#include "base/safe_file.hpp"
#include "client_access/client.hpp"
#include "client_access/device.hpp"
#include "client_access/service.hpp"
#include "local_runtime/config/client_config.hpp"
#include "orrery_client/cli/output.hpp"
#include "orrery_client/cli/registry.hpp"
#include "orrery_client/http/runtime_bridge.hpp"
#include "orrery_client/http/serve.hpp"

namespace orrery_client::cli {
namespace {

namespace service = client_access::service;
using namespace std::chrono_literals;

std::optional<std::string> refusal_of(const service::ServicePresence& presence) {
  if (const auto* owned = std::get_if<service::OwnedService>(&presence)) {
    return fmt::format(fmt::runtime(service::kAlreadyRunningOwned), owned->pid, owned->bind);
  }
  if (const auto* unconfirmed = std::get_if<service::Unconfirmed>(&presence)) {
    return fmt::format(fmt::runtime(service::kAlreadyRunningUnconfirmed), unconfirmed->pid,
                       unconfirmed->message);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> already_running(const Path& home) {
  return refusal_of(service::inspect(home));
}

std::expected<Path, std::string> require_home(const std::optional<Path>& home) {
  if (!home) {
    return std::unexpected(std::string(kMissingHome));
  }
  return *home;
}

std::expected<void, std::string> serve_home(const Path& home) {
  auto config = local_runtime::config::ClientConfig::load(service::config_path(home));
  if (!config) {
    return std::unexpected(config.error().message);
  }
  auto listen = http::parse_listen(config->listen);
  if (!listen) {
    return std::unexpected(fmt::format("listen {}: {}", config->listen, listen.error()));
  }
  auto runtime = http::make_service_runtime(std::move(*config));
  if (!runtime) {
    return std::unexpected(runtime.error().message);
  }
  auto device = client_access::device::DeviceIdentity::load_or_create(home, base::system_random());
  if (!device) {
    return std::unexpected(device.error());
  }
  const auto files = service::RuntimeFiles::for_home(home);
  if (auto ok = files.ensure_dir(); !ok) {
    return ok;
  }
  if (auto refusal = already_running(home)) {
    return std::unexpected(*refusal);
  }
  files.clear();
  // Siblings of config.json left by a writer killed mid-write; no other serve of this home runs
  // now that could still be writing one.
  base::safe_file::remove_stale_temps(home, service::kConfigTempPrefix);
  return http::serve(std::move(*runtime), *listen, std::move(*device), files, home);
}

std::expected<void, std::string> start_home(const Path& home) {
  std::error_code ec;
  const Path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    return std::unexpected(ec.message());
  }
  auto owned = service::start_detached(home, exe);
  if (!owned) {
    return std::unexpected(owned.error());
  }
  write_out(fmt::format("started {}\n", owned->bind));
  return {};
}

std::expected<void, std::string> stop_home(const Path& home) {
  std::optional<std::uint32_t> watched;
  const service::ServicePresence presence = service::inspect(home);
  if (const auto* owned = std::get_if<service::OwnedService>(&presence)) {
    watched = owned->pid;
  } else if (const auto* unconfirmed = std::get_if<service::Unconfirmed>(&presence)) {
    watched = unconfirmed->pid;
  }
  if (auto client = client_access::client::LocalClient::connect(home)) {
    (void)client->health();
    (void)client->stop();
    std::this_thread::sleep_for(50ms);
  }
  if (auto stopped = service::stop_home(home); !stopped) {
    return stopped;
  }
  if (watched) {
    const auto start = std::chrono::steady_clock::now();
    while (service::pid_alive(*watched)) {
      if (std::chrono::steady_clock::now() - start >= 10s) {
        return std::unexpected(fmt::format("pid {} is still exiting after stop", *watched));
      }
      std::this_thread::sleep_for(20ms);
    }
  }
  write_out("stopped\n");
  return {};
}

void register_serve(CommandRegistry& registry) {
  CLI::App& app = registry.add_command("serve", kAboutServe, Listing::Listed);
  registry.add_entry(app, [] {
    return with_home(Serve{},
                     [](const Path& home, const Serve&) { return to_exit(serve_home(home)); });
  });
}

void register_start(CommandRegistry& registry) {
  CLI::App& app = registry.add_command("start", kAboutStart, Listing::Listed);
  registry.add_entry(app, [] {
    return with_home(Start{},
                     [](const Path& home, const Start&) { return to_exit(start_home(home)); });
  });
}

void register_stop(CommandRegistry& registry) {
  CLI::App& app = registry.add_command("stop", kAboutStop, Listing::Listed);
  registry.add_entry(app, [] {
    return with_home(Stop{},
                     [](const Path& home, const Stop&) { return to_exit(stop_home(home)); });
  });
}

}  // namespace orrery_client::cli
