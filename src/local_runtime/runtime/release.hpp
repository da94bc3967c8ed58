#pragma once
// The per-runtime release that the Dezi command drain applies to each of its runtimes, and the
// lines a runtime writes when a family cannot confirm its release.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace local_runtime::runtime {

class LocalRuntime;

inline constexpr std::string_view kMcpCleanupFailedFormat = "Dezi MCP cleanup failed: {}";
inline constexpr std::string_view kLspCleanupFailedFormat = "Dezi LSP cleanup failed: {}";
inline constexpr std::string_view kWebSocketCleanupFailedFormat =
    "Dezi WebSocket cleanup failed: {}";
inline constexpr std::string_view kSseCleanupFailedFormat = "Dezi SSE cleanup failed: {}";
inline constexpr std::string_view kWatchCleanupFailedFormat =
    "Dezi file watcher cleanup failed: {}";
inline constexpr std::string_view kDrainUnconfirmedFormat =
    "Dezi command drain remains unconfirmed: {}";

// Runs the per-runtime release step of each handle family in step order (the desktop senders,
// the browser sessions, the Dezi commands) and then cancel_running. Gives the failure texts of
// those steps, in step order (empty when all passed); never fails.
[[nodiscard]] boost::asio::awaitable<std::vector<std::string>> release_runtime(
    std::shared_ptr<LocalRuntime> runtime);

}  // namespace local_runtime::runtime
