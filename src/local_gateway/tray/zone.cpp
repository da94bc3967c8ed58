#include "local_gateway/tray/zone.hpp"

#include <time.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace local_gateway::tray::zone {

std::optional<LocalTime> SystemZone::local(std::int64_t epoch_ms) const {
  // Floor division, so that instants before 1970 land in the right second.
  std::int64_t seconds = epoch_ms / 1000;
  if (epoch_ms % 1000 < 0) {
    --seconds;
  }
  const time_t when = static_cast<time_t>(seconds);
  struct tm parts {};
  if (localtime_r(&when, &parts) == nullptr) {
    return std::nullopt;
  }
  return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1,
                   parts.tm_mday,        parts.tm_wday,
                   parts.tm_hour,        parts.tm_min,
                   parts.tm_sec,         static_cast<int>(parts.tm_gmtoff / 60)};
}

std::optional<std::string> SystemZone::timezone_name() const {
  if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
    std::string_view name(tz);
    if (name.starts_with(':')) {
      name.remove_prefix(1);
    }
    return std::string(name);
  }
  // /etc/localtime links into the zoneinfo tree; the part after it is the name.
  std::error_code error;
  const auto target = std::filesystem::read_symlink("/etc/localtime", error);
  if (error) {
    return std::nullopt;
  }
  const std::string text = target.string();
  constexpr std::string_view kZoneinfo = "zoneinfo/";
  const auto at = text.find(kZoneinfo);
  if (at == std::string::npos) {
    return std::nullopt;
  }
  return text.substr(at + kZoneinfo.size());
}

}  // namespace local_gateway::tray::zone
