#include "orrery_client/worker/grok_task.hpp"

#include "orrery_client/worker/effort.hpp"
#include "orrery_client/worker/task_provider.hpp"

namespace orrery_client::worker {

GrokTask grok_task(const std::filesystem::path& workspace,
                   const provider::BoundProvider& bound,
                   const std::string& arg,
                   const TaskEnv& env) {
  GrokTask task;
  task.executable = task_provider::resolve_executable(bound.executable, env);
  task.temp_dir = task_provider::node_tmpdir(env);
  task.env = env;
  task.command_env = grok_command_env(env);
  task.args = {arg};
  if (const auto* model = task_provider::first_env(env, kGrokModel)) {
    task.model = *model;
  }
  task.default_model = [workspace]() {
    return effort::default_grok_model_in(workspace, effort::CatalogEnv::of_process());
  };
  return task;
}

TaskEnv grok_command_env(const TaskEnv& env) {
  const auto* home = task_provider::first_env(env, kGrokHome);
  if (home == nullptr || home->empty()) {
    return {};
  }
  return {{std::string(kGrokHome), *home}};
}

std::filesystem::path grok_account_home(const TaskEnv& env) {
  if (const auto* home = task_provider::first_env(env, kGrokHome);
      home != nullptr && !home->empty()) {
    return *home;
  }
  if (const auto* home = task_provider::first_env(env, "HOME"); home != nullptr && !home->empty()) {
    return std::filesystem::path(*home) / kGrokAccountFolder;
  }
  return {};
}

}  // namespace orrery_client::worker
