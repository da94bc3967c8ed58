#include "orrery_client/cli/worker.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "base/safe_file.hpp"
#include "client_access/service.hpp"
#include "orrery_client/cli/output.hpp"
#include "orrery_client/cli/registry.hpp"
#include "orrery_client/worker/entry.hpp"

namespace orrery_client::cli {
namespace {

int stop_worker(const Path& home) {
  const Path dir = home / client_access::service::kRuntimeDir;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    fail_text(fmt::format("worker stop: {}", ec.message()));
    return 1;
  }
  if (auto written = base::safe_file::replace(dir / kWorkerStopFile, "stop\n"); !written) {
    fail_text(fmt::format("worker stop: {}", std::strerror(written.error().os_error)));
    return 1;
  }
  write_out("stop requested\n");
  return 0;
}

}  // namespace

int worker_command(const Path& home, const WorkerCommand& command) {
  if (std::holds_alternative<WorkerStop>(command)) {
    return stop_worker(home);
  }
  return to_exit(worker::run(home, std::get<WorkerRun>(command).once));
}

void register_worker(CommandRegistry& registry) {
  CLI::App& app = registry.add_command("worker", kAboutWorker, Listing::Listed);
  auto run = std::make_shared<WorkerRun>();
  CLI::App* run_app =
      add_sub(app, "run", "Poll, execute one instruction, exchange the result, then exit");
  add_switch(*run_app, "--once", run->once, "Stop after one instruction");
  CLI::App* stop_app =
      add_sub(app, "stop", "Stop a foreground worker by sending Ctrl-C from its owning terminal");
  registry.make_group(app);
  const auto parsed = [](WorkerCommand command) {
    return with_home(Worker{std::move(command)}, [](const Path& home, const Worker& worker) {
      return worker_command(home, worker.command);
    });
  };
  registry.add_group_entry(app, {{run_app, [=] { return parsed(*run); }},
                                 {stop_app, [=] { return parsed(WorkerStop{}); }}});
}

}  // namespace orrery_client::cli
