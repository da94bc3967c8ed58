#pragma once
// The worker command: run the stand-alone Worker loop of a home, or ask a running one to stop.

#include <string_view>
#include <variant>

#include "orrery_client/cli/command.hpp"

namespace orrery_client::cli {

class CommandRegistry;

inline constexpr std::string_view kAboutWorker =
    "Run the Orrery Cloud Worker in the foreground. Cloud owns task state";

struct WorkerRun {
  bool once = false;
};
struct WorkerStop {};
using WorkerCommand = std::variant<WorkerRun, WorkerStop>;
struct Worker {
  WorkerCommand command;
};

// Registration of `worker` at its place in the help.
void register_worker(CommandRegistry& registry);

inline constexpr std::string_view kWorkerStopFile = "orrery-worker.stop";

// `run`: the Worker loop in this process until it ends; `stop`: writes the stop file and prints
// "stop requested". 0 on success, 1 after an "error: " line.
[[nodiscard]] int worker_command(const Path& home, const WorkerCommand& command);

}  // namespace orrery_client::cli
