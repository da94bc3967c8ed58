#include "local_runtime/wire_path.hpp"

#include "base/utf8_lossy.hpp"

namespace local_runtime {

std::string wire_path(const std::filesystem::path& path) {
  return base::utf8_lossy::decode(path.native());
}

}  // namespace local_runtime
