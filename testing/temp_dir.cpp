#include "testing/temp_dir.hpp"

#include <fstream>
#include <sstream>

namespace orrery_testing {

TempDir::TempDir() : path_(std::filesystem::canonical(home_.root())) {}

void TempDir::write(std::string_view rel, std::string_view content) const {
  (void)home_.write_file(rel, content);
}

std::string TempDir::read(std::string_view rel) const {
  std::ifstream in(path_ / rel, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace orrery_testing
