#pragma once
// The stand-alone Worker loop of a home and the relay MCP server's stdio entry.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orrery_client::worker {

inline constexpr std::string_view kWorkerUnavailable =
    "the stand-alone Worker is not available in this build";
inline constexpr std::string_view kRelayMcpUnavailable =
    "error: the relay MCP server is not available in this build";

// Runs the Worker loop of the home (one instruction when `once`); blocks until it ends.
// Not part of this build yet: always the error text.
[[nodiscard]] std::expected<void, std::string> run(const std::filesystem::path& home, bool once);

// Serves the relay MCP server on standard input and output with the arguments after
// "worker-vuzed-avov-relay-mcp"; returns the process's exit code. Not part of this build yet:
// prints one line and returns 1.
[[nodiscard]] std::int32_t brain_hand_relay_mcp(const std::vector<std::string>& args);

}  // namespace orrery_client::worker
