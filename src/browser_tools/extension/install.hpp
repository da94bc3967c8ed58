#pragma once
// Installing the Dezi extension's files and the native-messaging host registrations for an
// executable, reported as an `InstallReport`.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace browser_tools::extension::install {

inline constexpr std::string_view kInstallUnavailable =
    "browser extension installation is not available in this build";

// What the installation did; serialised in member order extensionId, extensionDir, external,
// hostExecutable, manifests, registryKeys, errors.
struct InstallReport {
  std::string extension_id;
  std::string extension_dir;
  std::vector<std::string> external;
  std::string host_executable;
  std::vector<std::string> manifests;
  std::vector<std::string> registry_keys;
  std::vector<std::string> errors;
};

// Installs for the executable. Not part of this build yet: a report whose errors say so,
// nothing written.
[[nodiscard]] InstallReport install(const std::filesystem::path& executable);

}  // namespace browser_tools::extension::install
