#include "ai_provider_adapters/io/platform.hpp"

namespace ai_provider_adapters::io::platform {

std::string prepend_path_dir(std::string_view path, std::string_view dir) {
  if (dir.empty()) {
    return std::string(path);
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find(':', start);
    if (path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start) ==
        dir) {
      return std::string(path);
    }
    if (end == std::string_view::npos) {
      break;
    }
    start = end + 1;
  }
  std::string out(dir);
  out += ':';
  out += path;
  return out;
}

std::string default_path(std::string_view fallback) {
  return std::string(fallback);
}

}  // namespace ai_provider_adapters::io::platform
