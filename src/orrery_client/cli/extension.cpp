#include "orrery_client/cli/extension.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/safe_file.hpp"
#include "browser_tools/extension/install.hpp"
#include "browser_tools/extension/policy.hpp"
#include "orrery_client/cli/output.hpp"

namespace orrery_client::cli {
namespace {

namespace policy = browser_tools::extension::policy;
namespace install = browser_tools::extension::install;
using nlohmann::ordered_json;

bool has(const std::vector<std::string>& args, std::string_view word) {
  return std::find(args.begin(), args.end(), word) != args.end();
}

// The Dezi keeper's kept copy of this executable under the user's home directory.
std::filesystem::path kept_executable() {
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "") / ".orrery" / "hand-keeper" /
         "orrery-client";
}

// The designated code-signing requirement of the kept executable. The code-signing tool
// exists on macOS only; elsewhere there is no requirement.
std::optional<std::string> designated_requirement(const std::filesystem::path& /*kept*/) {
  return std::nullopt;
}

int write_profile(const std::vector<std::string>& args) {
  const auto at = std::find(args.begin(), args.end(), "--mobileconfig");
  if (at + 1 == args.end()) {
    write_err(std::string(kMobileconfigNeedsFile) + "\n");
    return 2;
  }
  const std::string output = *(at + 1);
  const std::filesystem::path kept = kept_executable();
  std::optional<std::string> requirement;
  if (has(args, "--pppc")) {
    requirement = designated_requirement(kept);
    if (!requirement) {
      write_err(fmt::format("--pppc: no designated requirement for {} (codesign -dr -)\n",
                            kept.string()));
      return 1;
    }
  }
  auto profile = policy::mobileconfig(requirement, kept.string());
  if (!profile) {
    fail_text(profile.error());
    return 1;
  }
  // A profile the user asked for: the usual mode of a new file, an existing file's kept.
  base::safe_file::Options options;
  options.mode = 0666;
  options.apply_umask = true;
  options.keep_existing_mode = true;
  if (auto written = base::safe_file::replace(output, *profile, options); !written) {
    write_err(fmt::format("{}: {}\n", output, std::strerror(written.error().os_error)));
    return 1;
  }
  const ordered_json outcome = {{"mobileconfig", output}, {"pppc", requirement.has_value()}};
  write_out(outcome.dump() + "\n");
  return 0;
}

}  // namespace

int run_extension_policy(const std::vector<std::string>& args) {
  if (has(args, "--mobileconfig")) {
    return write_profile(args);
  }
  // The desktop privacy grants exist on macOS only; without them no silent administrator
  // rights are granted.
  const bool silent_admin = false;
  policy::PolicyReport report;
  if (has(args, "--apply")) {
    report = policy::apply(true, silent_admin);
  } else if (has(args, "--remove")) {
    report = policy::remove(true, silent_admin);
  }
  ordered_json doc;
  doc["supported"] = report.supported;
  doc["places"] = report.places;
  doc["forced"] = report.forced;
  doc["how"] = report.how;
  doc["error"] = report.error ? ordered_json(*report.error) : ordered_json(nullptr);
  write_out(doc.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + "\n");
  return report.error ? 1 : 0;
}

int run_browser_extension_install() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    write_err(fmt::format("browser-extension: {}\n", ec.message()));
    return 1;
  }
  const install::InstallReport report = install::install(exe);
  ordered_json doc;
  doc["extensionId"] = report.extension_id;
  doc["extensionDir"] = report.extension_dir;
  doc["external"] = report.external;
  doc["hostExecutable"] = report.host_executable;
  doc["manifests"] = report.manifests;
  doc["registryKeys"] = report.registry_keys;
  doc["errors"] = report.errors;
  write_out(doc.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n");
  return report.errors.empty() ? 0 : 1;
}

}  // namespace orrery_client::cli
