#pragma once
// The share-preference reads that the front door keeps local even beside an upstream gateway.

#include <string_view>

namespace local_gateway::tray {

// True only for GET of "/api/local/tray-pending", "/api/local/metering/summary" or
// "/api/local/share-resource-mode". Pure.
[[nodiscard]] bool upstream_native_read(std::string_view method, std::string_view path);

}  // namespace local_gateway::tray
