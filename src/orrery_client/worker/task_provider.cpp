#include "orrery_client/worker/task_provider.hpp"

#include <string_view>
#include <system_error>

namespace orrery_client::worker::task_provider {

const std::string* first_env(const EnvPairs& env, std::string_view name) {
  for (const auto& [key, value] : env) {
    if (key == name) {
      return &value;
    }
  }
  return nullptr;
}

std::filesystem::path node_tmpdir(const EnvPairs& env) {
  for (std::string_view name : {"TMPDIR", "TMP", "TEMP"}) {
    if (const auto* value = first_env(env, name)) {
      return *value;
    }
  }
  return "/tmp";
}

std::string resolve_executable(const std::string& executable, const EnvPairs& env) {
  const std::filesystem::path given(executable);
  if (std::distance(given.begin(), given.end()) > 1) {
    return executable;
  }
  const std::string* path = first_env(env, "PATH");
  const std::string list = path == nullptr ? std::string() : *path;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = list.find(':', start);
    const std::string folder = list.substr(start, end == std::string::npos ? end : end - start);
    if (!folder.empty()) {
      const std::filesystem::path candidate = std::filesystem::path(folder) / executable;
      std::error_code error;
      if (std::filesystem::is_regular_file(candidate, error)) {
        return candidate.string();
      }
    }
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  return executable;
}

}  // namespace orrery_client::worker::task_provider
