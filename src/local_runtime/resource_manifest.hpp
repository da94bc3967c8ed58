#pragma once
// Device resource discovery as the command line uses it: the tool search path, the device
// manifest (optionally with one Task Workspace), live usage and the probe.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace local_runtime::resource_manifest {

inline constexpr std::string_view kDiscoveryUnavailable =
    "device resource discovery is not available in this build";

// The folders searched for tools, from the value of PATH (empty entries dropped). Pure.
[[nodiscard]] std::vector<std::filesystem::path> tool_search_path(std::string_view path_value);

// The first `name` joined to an absolute folder of the search path `search_path` (folders
// separated by ":", relative ones skipped) that is a regular file with an execute bit; none when
// no folder holds one. Blocks on the file system.
[[nodiscard]] std::optional<std::filesystem::path> find(std::string_view name,
                                                        std::string_view search_path);

// Labelled roots whose disks the usage report covers.
using Roots = std::vector<std::pair<std::string, std::filesystem::path>>;

// The report of each passive or live discovery, or an error text. Not part of this build yet:
// each returns `kDiscoveryUnavailable` without sampling or running anything.
[[nodiscard]] std::expected<nlohmann::json, std::string> device_usage(
    const std::vector<std::filesystem::path>& search_path,
    const Roots& roots,
    std::chrono::milliseconds sample);
[[nodiscard]] std::expected<nlohmann::json, std::string> device_resource_manifest(
    const std::vector<std::filesystem::path>& search_path,
    const std::optional<std::filesystem::path>& task_workspace);
[[nodiscard]] std::expected<nlohmann::json, std::string> probe_resources(
    const std::vector<std::filesystem::path>& search_path,
    const std::optional<std::filesystem::path>& task_workspace);

}  // namespace local_runtime::resource_manifest
