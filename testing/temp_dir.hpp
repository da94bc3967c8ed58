#pragma once
// A temporary folder for one test, removed with everything in it when the test ends (a
// TempHome underneath, so removal never follows links).

#include <filesystem>
#include <string>
#include <string_view>

#include "testing/temp_home.hpp"

namespace orrery_testing {

// Creates a fresh folder under the system temporary folder; removes it on destruction.
class TempDir {
public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder's real path (links resolved).
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // Writes `content` to `rel` below the folder, creating parents.
  void write(std::string_view rel, std::string_view content) const;
  // Reads `rel` below the folder; empty when missing.
  [[nodiscard]] std::string read(std::string_view rel) const;

private:
  TempHome home_;
  std::filesystem::path path_;
};

}  // namespace orrery_testing
