#include "orrery_client/worker/acp_task.hpp"

#include "orrery_client/worker/task_provider.hpp"

namespace orrery_client::worker::acp_task {

std::optional<AcpTask> build(const std::filesystem::path& workspace,
                             const provider::BoundProvider& bound,
                             const std::string& arg,
                             const std::vector<std::pair<std::string, std::string>>& env) {
  AcpBin bin = AcpBin::Kimi;
  if (bound.family == provider::ProviderFamily::Gemini) {
    bin = AcpBin::Gemini;
  } else if (bound.family != provider::ProviderFamily::Kimi) {
    return std::nullopt;
  }
  AcpTask task;
  task.executable = task_provider::resolve_executable(bound.executable, env);
  task.temp_dir = task_provider::node_tmpdir(env);
  task.env = env;
  task.args = {arg};
  task.workspace = workspace;
  task.bin = bin;
  return task;
}

}  // namespace orrery_client::worker::acp_task
