#pragma once
// The gateway mode's listen address: the --listen text, else 127.0.0.1 with the port of
// ORRERY_GATEWAY_PORT (9209 when unset or unusable), accepted only on a loopback address; and
// the check that an upstream does not point back at the front door itself.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orrery_client::gateway {

inline constexpr std::uint16_t kDefaultGatewayPort = 9209;
inline constexpr std::string_view kListenNotLoopback = "--listen {} must be a loopback address";

// A parsed socket address.
struct ListenAddress {
  std::string ip;  // without brackets
  std::uint16_t port = 0;
  bool v6 = false;

  bool operator==(const ListenAddress&) const = default;
};

// An unsigned 16-bit decimal port text ("+" allowed); nothing when it does not parse. Pure.
[[nodiscard]] std::optional<std::uint16_t> port_number(std::string_view text);

// `listen` (an "ip:port" or "[ipv6]:port" socket address), else "127.0.0.1:<port>" with the
// port from `port_variable` (nonzero, else 9209). Errors: "--listen <quoted text>: invalid
// socket address syntax", and kListenNotLoopback for an address outside 127.0.0.0/8 and ::1.
[[nodiscard]] std::expected<ListenAddress, std::string> listen_address(
    const std::optional<std::string>& listen, const std::optional<std::string>& port_variable);

// Whether the upstream's "host:port" ends in the listen port (only the ports are compared).
[[nodiscard]] bool forwards_to_itself(std::string_view upstream_origin, std::uint16_t listen_port);

}  // namespace orrery_client::gateway
