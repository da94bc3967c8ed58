#pragma once
// What the native task descriptors share: the temporary folder of a task's environment and the
// search for an agent program along the environment's PATH.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orrery_client::worker::task_provider {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// The value of the first pair named `name`, or null.
[[nodiscard]] const std::string* first_env(const EnvPairs& env, std::string_view name);

// The first of "TMPDIR", "TMP", "TEMP" present in `env`, else "/tmp".
[[nodiscard]] std::filesystem::path node_tmpdir(const EnvPairs& env);

// `executable` as it is when it has more than one path component; else the first regular file
// found by joining each folder of the first "PATH" of `env` with it; else the bare name.
[[nodiscard]] std::string resolve_executable(const std::string& executable, const EnvPairs& env);

}  // namespace orrery_client::worker::task_provider
