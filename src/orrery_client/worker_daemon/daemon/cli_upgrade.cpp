#include "orrery_client/worker_daemon/daemon/cli_upgrade.hpp"

#include <charconv>
#include <cstdint>

#include "base/js/string.hpp"

namespace orrery_client::worker_daemon::daemon::cli_upgrade {

namespace {

constexpr Cadence kDefaultCadence{std::chrono::seconds(600), std::chrono::seconds(21600)};
constexpr std::uint64_t kShortestMs = 1000;
constexpr std::uint64_t kLongestMs = 86400000;

}  // namespace

Cadence cadence(const std::optional<std::string_view>& value) {
  if (!value) {
    return kDefaultCadence;
  }
  std::string_view digits = base::js::js_trim(*value);
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
  }
  std::uint64_t ms = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
      ms < kShortestMs || ms > kLongestMs) {
    return kDefaultCadence;
  }
  const std::chrono::milliseconds both(static_cast<std::int64_t>(ms));
  return Cadence{both, both};
}

}  // namespace orrery_client::worker_daemon::daemon::cli_upgrade
