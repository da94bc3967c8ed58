#pragma once
// The worker command: run the stand-alone Worker loop of a home, or ask a running one to stop.

#include <string_view>

#include "orrery_client/cli/commands.hpp"

namespace orrery_client::cli {

inline constexpr std::string_view kWorkerStopFile = "orrery-worker.stop";

// `run`: the Worker loop in this process until it ends; `stop`: writes the stop file and prints
// "stop requested". 0 on success, 1 after an "error: " line.
[[nodiscard]] int worker_command(const Path& home, const WorkerCommand& command);

}  // namespace orrery_client::cli
