#include "local_gateway/satellite/flavour_path.hpp"

#include <vector>

#include "base/node_path_posix.hpp"
#include "base/node_path_win32.hpp"

namespace local_gateway::satellite::flavour_path {

std::string posix_join(std::initializer_list<std::string_view> parts) {
  const std::vector<std::string_view> list(parts);
  return base::node_path_posix::join(list);
}

std::string join(inventory_env::Platform platform, std::initializer_list<std::string_view> parts) {
  if (platform == inventory_env::Platform::Windows) {
    const std::vector<std::string_view> list(parts);
    return base::node_path_win32::join(list);
  }
  return posix_join(parts);
}

}  // namespace local_gateway::satellite::flavour_path
