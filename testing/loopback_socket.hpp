#pragma once
// Raw loopback TCP for tests that must control a connection byte by byte: idle or slow clients,
// half-sent request heads, answers read exactly as the server wrote them.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/unique_fd.hpp"

namespace orrery_testing {

// A blocking close-on-exec connection to 127.0.0.1:`port`; invalid when the connect failed.
[[nodiscard]] base::UniqueFd connect_loopback(std::uint16_t port);
// Writes all of `data`; false when the connection refused it (closed or reset).
bool send_all(const base::UniqueFd& socket, std::string_view data);
// Reads until the peer closes or `limit` passes; what arrived by then.
[[nodiscard]] std::string read_until_closed(const base::UniqueFd& socket,
                                            std::chrono::milliseconds limit);
// Reads until what arrived ends with `suffix` (never, when empty), the peer closes or `limit`
// passes; what arrived by then.
[[nodiscard]] std::string read_until(const base::UniqueFd& socket,
                                     std::string_view suffix,
                                     std::chrono::milliseconds limit);
// Whether the peer closed (or reset) the connection within `limit`; data that arrives first is
// discarded.
[[nodiscard]] bool closed_within(const base::UniqueFd& socket, std::chrono::milliseconds limit);
// A loopback port that nothing listens on: bound, read and closed again (another process may
// take it later, so use it at once). Throws when no port can be bound.
[[nodiscard]] std::uint16_t unused_loopback_port();
// The port of a "host:port" or "[v6]:port" text.
[[nodiscard]] std::uint16_t port_of(std::string_view address);

}  // namespace orrery_testing
