#include "local_runtime/config.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace local_runtime::config {

std::expected<ClientConfig, std::string> ClientConfig::load(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::unexpected(
        fmt::format("cannot read config {}: {}", path.string(), std::strerror(errno)));
  }
  std::ostringstream text;
  text << in.rdbuf();
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text.str());
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(fmt::format("invalid config {}: {}", path.string(), e.what()));
  }
  if (!doc.is_object()) {
    return std::unexpected(fmt::format("invalid config {}: expected a JSON object", path.string()));
  }
  ClientConfig config;
  for (auto [key, target] :
       {std::pair{"listen", &config.listen}, std::pair{"workspace_root", &config.workspace_root}}) {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) {
      return std::unexpected(
          fmt::format("invalid config {}: missing string field `{}`", path.string(), key));
    }
    *target = it->get<std::string>();
  }
  return config;
}

}  // namespace local_runtime::config
