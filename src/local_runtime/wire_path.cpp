#include "local_runtime/wire_path.hpp"

#include "workspace_fs/text.hpp"

namespace local_runtime {

std::string wire_path(const std::filesystem::path& path) {
  return workspace_fs::utf8_lossy(path.native());
}

}  // namespace local_runtime
