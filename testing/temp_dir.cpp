#include "testing/temp_dir.hpp"

#include <fstream>
#include <sstream>

namespace orrery_testing {

// A folder of its own inside the TempHome, so a new TempDir starts empty (the TempHome root also
// holds home/ and tmp/).
TempDir::TempDir() {
  const std::filesystem::path dir = home_.root() / "dir";
  std::filesystem::create_directory(dir);
  path_ = std::filesystem::canonical(dir);
}

void TempDir::write(std::string_view rel, std::string_view content) const {
  (void)home_.write_file(std::string("dir/") + std::string(rel), content);
}

std::string TempDir::read(std::string_view rel) const {
  std::ifstream in(path_ / rel, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace orrery_testing
