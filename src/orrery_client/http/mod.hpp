#pragma once
// The headless local service: binds the loopback listen address, publishes the home's runtime
// files and serves the /v1 API until POST /v1/stop.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "client_access/device.hpp"

namespace local_runtime::runtime {
class LocalRuntime;
}  // namespace local_runtime::runtime

namespace orrery_client::http {

inline constexpr std::string_view kServiceUnavailable =
    "the headless local service is not available in this build";

// Serves until stopped; nothing, or an error text when it cannot bind, publish or serve. Blocks.
// Not part of this build yet: returns its error text at once.
[[nodiscard]] std::expected<void, std::string> serve(
    std::shared_ptr<local_runtime::runtime::LocalRuntime> runtime,
    const client_access::device::DeviceIdentity& device,
    const std::string& listen,
    const std::filesystem::path& runtime_dir,
    const std::filesystem::path& home);

}  // namespace orrery_client::http
