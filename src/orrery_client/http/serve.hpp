#pragma once
// The headless local service: binds the loopback listen address, publishes the home's runtime
// record with a fresh bearer token, serves the /v1 API until a signal or POST /v1/stop, shuts
// down gracefully and removes the record.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "client_access/device.hpp"
#include "client_access/service.hpp"
#include "orrery_client/http/runtime_bridge.hpp"

namespace orrery_client::http {

inline constexpr std::string_view kRefuseBindFormat =
    "refusing to bind {}: the local management API only binds a loopback address";
inline constexpr std::string_view kListeningFormat = "orrery-client listening on {}\n";

// A socket address read from the configuration's listen text.
struct ListenAddress {
  std::string ip;  // without brackets
  std::uint16_t port = 0;
  // "ip:port", IPv6 in brackets.
  [[nodiscard]] std::string to_string() const;
};

// Reads "ip:port" or "[ipv6]:port" (numeric address); the reason text on failure.
[[nodiscard]] std::expected<ListenAddress, std::string> parse_listen(std::string_view text);

// Runs the service on a multi-threaded run time and blocks until it has shut down. Nothing on a
// clean end (the runtime record removed), or the error text that ended it. `runtime` is the
// process's one runtime, shared with the handlers.
[[nodiscard]] std::expected<void, std::string> serve(
    std::shared_ptr<ServiceRuntime> runtime,
    const ListenAddress& listen,
    client_access::device::DeviceIdentity device,
    const client_access::service::RuntimeFiles& files,
    const std::filesystem::path& home);

}  // namespace orrery_client::http
