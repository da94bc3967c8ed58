#pragma once
// Browser policy for the Dezi extension: the configuration profile text and applying or
// removing the policy, each reported as a `PolicyReport`.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace browser_tools::extension::policy {

inline constexpr std::string_view kPolicyUnavailable =
    "browser extension policy is not available in this build";

// What applying or removing did; serialised in member order supported, places, forced, how,
// error.
struct PolicyReport {
  bool supported = false;
  std::vector<std::string> places;
  bool forced = false;
  std::string how;
  std::optional<std::string> error;
};

// The configuration profile text for the kept executable, or an error text. Not part of this
// build yet: always the error text.
[[nodiscard]] std::expected<std::string, std::string> mobileconfig(
    const std::optional<std::string>& designated_requirement, const std::string& kept_executable);

// Apply or remove the policy. Not part of this build yet: a report carrying the error.
[[nodiscard]] PolicyReport apply(bool user_initiated, bool silent_admin);
[[nodiscard]] PolicyReport remove(bool user_initiated, bool silent_admin);

}  // namespace browser_tools::extension::policy
