#pragma once
// The operating system's own HTTP proxy setting, for the Derod's egress route when no proxy
// variable names one. On macOS it is read from `scutil --proxy`; other systems have none here
// (their proxy variables still apply through the region gate's own rules).

#include <optional>
#include <string>
#include <string_view>

namespace local_gateway::satellite::brain_hand::platform {

// Largest `scutil --proxy` output that is read.
inline constexpr std::size_t kMaxScutilBytes = 262144;

// The system proxy as "http://host:port" from `scutil --proxy` text: the HTTPS keys when
// enabled with a host and a port, else the HTTP keys on the same terms, else none. Pure.
[[nodiscard]] std::optional<std::string> scutil_proxy(std::string_view text);

// The system proxy of this machine, or none (always none off macOS). On macOS runs
// /usr/sbin/scutil --proxy with a 2 s limit; a failure, a non-zero status or oversized output
// gives none.
[[nodiscard]] std::optional<std::string> mac_system_proxy();

}  // namespace local_gateway::satellite::brain_hand::platform
