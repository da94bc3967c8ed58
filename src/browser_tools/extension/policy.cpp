#include "browser_tools/extension/policy.hpp"

namespace browser_tools::extension::policy {

std::expected<std::string, std::string> mobileconfig(
    const std::optional<std::string>& /*designated_requirement*/,
    const std::string& /*kept_executable*/) {
  return std::unexpected(std::string(kPolicyUnavailable));
}

PolicyReport apply(bool /*user_initiated*/, bool /*silent_admin*/) {
  PolicyReport report;
  report.error = std::string(kPolicyUnavailable);
  return report;
}

PolicyReport remove(bool /*user_initiated*/, bool /*silent_admin*/) {
  PolicyReport report;
  report.error = std::string(kPolicyUnavailable);
  return report;
}

}  // namespace browser_tools::extension::policy
