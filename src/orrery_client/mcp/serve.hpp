#pragma once
// The MCP servers this program serves on standard input and output.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orrery_client::mcp {

inline constexpr std::string_view kDelegationMcpUnavailable =
    "the delegation MCP server is not available in this build";
inline constexpr std::string_view kHandMcpUnavailable =
    "the Dezi MCP server is not available in this build";
inline constexpr std::string_view kWorkerHandMcpUnavailable =
    "the Worker's Dezi MCP server is not available in this build";

// What the Worker hands its Dezi MCP server; the write-report pair is present only as a pair.
struct WorkerHandOptions {
  std::filesystem::path workspace;
  bool read_only = false;
  std::string capabilities;
  std::optional<std::string> scope_json;
  std::optional<std::filesystem::path> journal_file;
  std::optional<std::filesystem::path> fixed_action_file;
  std::optional<std::filesystem::path> writes_dir;
  std::optional<std::string> writer_json;
  std::optional<std::filesystem::path> hand_config;
};

// Each serves until standard input closes; nothing, or an error text. Not part of this build
// yet: each returns its error text at once.
[[nodiscard]] std::expected<void, std::string> serve_delegation(const std::filesystem::path& home);
[[nodiscard]] std::expected<void, std::string> serve_hand(const std::filesystem::path& home,
                                                          const std::string& run);
[[nodiscard]] std::expected<void, std::string> serve_worker_hand(const WorkerHandOptions& options);

}  // namespace orrery_client::mcp
