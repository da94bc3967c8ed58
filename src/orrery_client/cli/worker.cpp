#include "orrery_client/cli/worker.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "base/safe_file.hpp"
#include "client_access/service.hpp"
#include "orrery_client/cli/output.hpp"
#include "orrery_client/worker/mod.hpp"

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

}  // namespace orrery_client::cli
