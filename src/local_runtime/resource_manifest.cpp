#include "local_runtime/resource_manifest.hpp"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

namespace local_runtime::resource_manifest {

std::vector<std::filesystem::path> tool_search_path(std::string_view path_value) {
  std::vector<std::filesystem::path> out;
  std::size_t start = 0;
  while (start <= path_value.size()) {
    std::size_t colon = path_value.find(':', start);
    if (colon == std::string_view::npos) {
      colon = path_value.size();
    }
    if (colon > start) {
      out.emplace_back(std::string(path_value.substr(start, colon - start)));
    }
    start = colon + 1;
  }
  return out;
}

std::optional<std::filesystem::path> find(std::string_view name, std::string_view search_path) {
  for (const auto& folder : tool_search_path(search_path)) {
    if (!folder.is_absolute()) {
      continue;
    }
    const auto candidate = folder / name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

std::expected<nlohmann::json, std::string> device_usage(
    const std::vector<std::filesystem::path>& /*search_path*/,
    const Roots& /*roots*/,
    std::chrono::milliseconds /*sample*/) {
  return std::unexpected(std::string(kDiscoveryUnavailable));
}

std::expected<nlohmann::json, std::string> device_resource_manifest(
    const std::vector<std::filesystem::path>& /*search_path*/,
    const std::optional<std::filesystem::path>& /*task_workspace*/) {
  return std::unexpected(std::string(kDiscoveryUnavailable));
}

std::expected<nlohmann::json, std::string> probe_resources(
    const std::vector<std::filesystem::path>& /*search_path*/,
    const std::optional<std::filesystem::path>& /*task_workspace*/) {
  return std::unexpected(std::string(kDiscoveryUnavailable));
}

}  // namespace local_runtime::resource_manifest
