#pragma once
// The descriptor of a native Grok task (which program, environment, Grok home setting and
// model), the environment every Grok command gets and the folder of the Grok account. Builds
// values only; nothing is started.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orrery_client/worker/provider.hpp"

namespace orrery_client::worker {

inline constexpr std::string_view kGrokHome = "GROK_HOME";
inline constexpr std::string_view kGrokModel = "ORRERY_GROK_MODEL";
inline constexpr std::string_view kGrokAccountFolder = ".grok";
// The time a native task may take, in milliseconds.
inline constexpr double kNativeTaskTimeoutMs = 900000;

using TaskEnv = std::vector<std::pair<std::string, std::string>>;
// A catalog operation of a descriptor: its answer or a refusal.
using ModelOperation = std::function<std::expected<std::string, std::string>()>;

struct GrokTask {
  std::string executable;
  std::filesystem::path temp_dir;
  TaskEnv env;
  TaskEnv command_env;
  std::vector<std::string> args;
  std::optional<std::string> model;
  ModelOperation default_model;
  double timeout_ms = kNativeTaskTimeoutMs;
};

// The Grok task for `bound` in `workspace` with the caller's `arg` and environment `env`.
// The default model comes from the process's catalog environment, not from `env`.
[[nodiscard]] GrokTask grok_task(const std::filesystem::path& workspace,
                                 const provider::BoundProvider& bound,
                                 const std::string& arg,
                                 const TaskEnv& env);

// ("GROK_HOME", value) when the first "GROK_HOME" of `env` is not empty; else nothing.
[[nodiscard]] TaskEnv grok_command_env(const TaskEnv& env);

// The Grok home of `env`; else the first non-empty "HOME" joined with ".grok"; else empty.
[[nodiscard]] std::filesystem::path grok_account_home(const TaskEnv& env);

}  // namespace orrery_client::worker
