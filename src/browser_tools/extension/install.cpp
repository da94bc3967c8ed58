#include "browser_tools/extension/install.hpp"

namespace browser_tools::extension::install {

InstallReport install(const std::filesystem::path& executable) {
  InstallReport report;
  report.host_executable = executable.string();
  report.errors.emplace_back(kInstallUnavailable);
  return report;
}

}  // namespace browser_tools::extension::install
