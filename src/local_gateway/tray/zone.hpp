#pragma once
// The gateway's local time source: an instant turned into this machine's local wall time, or
// nothing when it cannot be known, and the zone's name. The system zone reads the C library's
// local time; tests and other platforms give their own.

#include <cstdint>
#include <optional>
#include <string>

namespace local_gateway::tray::zone {

// A local wall time.
struct LocalTime {
  int year = 1970;
  int month = 1;    // 1..12
  int day = 1;      // 1..31
  int weekday = 4;  // 0 Sunday .. 6 Saturday
  int hour = 0;
  int minute = 0;
  int second = 0;
  int utc_offset_minutes = 0;

  bool operator==(const LocalTime&) const = default;
};

// The zone port. Implementations are immutable or internally locked; any thread.
class LocalZone {
public:
  virtual ~LocalZone() = default;
  // The local time at `epoch_ms`, or nothing when it cannot be determined.
  [[nodiscard]] virtual std::optional<LocalTime> local(std::int64_t epoch_ms) const = 0;
  // The zone's IANA name when known.
  [[nodiscard]] virtual std::optional<std::string> timezone_name() const = 0;
};

// The process's own zone (TZ, else /etc/localtime). Immutable; any thread.
class SystemZone final : public LocalZone {
public:
  // LocalZone
  [[nodiscard]] std::optional<LocalTime> local(std::int64_t epoch_ms) const override;
  [[nodiscard]] std::optional<std::string> timezone_name() const override;
};

}  // namespace local_gateway::tray::zone
