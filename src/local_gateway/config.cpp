#include "local_gateway/config.hpp"

#include <cstdlib>
#include <string>

namespace local_gateway::config {

std::optional<std::filesystem::path> default_state_dir() {
  const char* state = std::getenv(std::string(kShareStateDirVariable).c_str());
  if (state != nullptr && *state != '\0') {
    return std::filesystem::path(state);
  }
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') {
    return std::filesystem::path(home) / kShareStateFolder;
  }
  return std::nullopt;
}

}  // namespace local_gateway::config
