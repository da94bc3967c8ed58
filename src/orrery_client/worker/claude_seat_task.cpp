#include "orrery_client/worker/claude_seat_task.hpp"

#include "base/js/string.hpp"
#include "base/js/utf8.hpp"
#include "orrery_client/worker/routed_identity.hpp"
#include "orrery_client/worker/task_provider.hpp"

namespace orrery_client::worker {

namespace {

bool truthy_id(const nlohmann::json& id) {
  if (id.is_null()) {
    return false;
  }
  if (id.is_boolean()) {
    return id.get<bool>();
  }
  if (id.is_number()) {
    const double number = id.get<double>();
    return number == number && number != 0;
  }
  if (id.is_string()) {
    return !id.get_ref<const std::string&>().empty();
  }
  return true;
}

std::expected<std::vector<std::string>, std::string> seat_models(
    const std::filesystem::path& workspace) {
  auto series = effort::catalog_series_in(workspace, effort::CatalogEnv::of_process());
  if (!series) {
    return std::unexpected(std::move(series.error()));
  }
  std::vector<std::string> models;
  for (const auto& [name, list] : *series) {
    if (name != "anthropic" || !list.is_array()) {
      continue;
    }
    for (const auto& model : list) {
      auto id = model.is_object() ? model.find("id") : model.end();
      if (!model.is_object() || id == model.end() || !truthy_id(*id)) {
        continue;
      }
      std::string text{base::js::js_trim(base::js::js_string(*id))};
      if (!text.empty()) {
        models.push_back(std::move(text));
      }
    }
    break;
  }
  for (auto extra : kSeatExtraModels) {
    if (std::ranges::find(models, extra) == models.end()) {
      models.emplace_back(extra);
    }
  }
  return models;
}

}  // namespace

std::filesystem::path seat_dir(const TaskEnv& env) {
  if (const auto* dir = task_provider::first_env(env, kSeatStateVariable)) {
    return *dir;
  }
  std::string share;
  if (const auto* state = task_provider::first_env(env, effort::kStoreVariable);
      state != nullptr && !state->empty()) {
    share = *state;
  } else if (const auto* home = task_provider::first_env(env, "HOME")) {
    share = *home + "/.orrery";
  } else {
    share = "/.orrery";
  }
  return share + "/" + std::string(kSeatFolder);
}

ClaudeTask claude_seat_task(const std::filesystem::path& workspace,
                            const provider::BoundProvider& bound,
                            const std::string& arg,
                            const TaskEnv& env) {
  ClaudeTask task;
  task.executable = task_provider::resolve_executable(bound.executable, env);
  if (!base::js::is_valid_utf8(task.executable)) {
    task.identity = std::string(kClaudePathNotUtf8);
  } else if (auto identity = routed_identity::probe(task.executable); !identity) {
    task.identity = identity.error();
  } else {
    task.identity = nlohmann::ordered_json{{"realpath", identity->realpath},
                                           {"inode", identity->inode},
                                           {"size", identity->size},
                                           {"mtimeMs", identity->mtime_ms},
                                           {"digest", identity->digest}};
  }
  task.temp_dir = task_provider::node_tmpdir(env);
  task.env = env;
  task.args = {arg};
  if (!bound.model.empty()) {
    task.model = bound.model;
  }
  task.seat_dir = seat_dir(env);
  task.default_model = [workspace]() {
    return effort::default_claude_personal_model_in(workspace, effort::CatalogEnv::of_process());
  };
  task.allowed_models = [workspace]() { return seat_models(workspace); };
  task.series = [workspace]() {
    return effort::catalog_series_in(workspace, effort::CatalogEnv::of_process());
  };
  return task;
}

}  // namespace orrery_client::worker
