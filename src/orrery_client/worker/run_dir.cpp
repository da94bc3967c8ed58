#include "orrery_client/worker/run_dir.hpp"

#include <string>

namespace orrery_client::worker {

std::filesystem::path run_dir(const std::filesystem::path& home, std::string_view instruction_id) {
  std::string name;
  for (const char c : instruction_id) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-';
    // A multi-byte character becomes one "_" per byte, which keeps the name unambiguous.
    name += keep ? c : '_';
  }
  return home / "var" / "worker-runs" / name;
}

}  // namespace orrery_client::worker
