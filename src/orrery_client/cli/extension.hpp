#pragma once
// The `cli hand extension-policy` and `cli hand browser-extension` words: the browser policy
// profile or its application, and the extension's installation for this executable.

#include <string>
#include <string_view>
#include <vector>

namespace orrery_client::cli {

inline constexpr std::string_view kMobileconfigNeedsFile = "--mobileconfig needs an output file";

// Arguments after "extension-policy"; gives the exit code (0, 1, or 2 for a missing output file).
[[nodiscard]] int run_extension_policy(const std::vector<std::string>& args);

// Installs the extension and the native-messaging host for this executable; gives the exit code.
[[nodiscard]] int run_browser_extension_install();

}  // namespace orrery_client::cli
