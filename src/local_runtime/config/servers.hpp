#pragma once
// The outside MCP servers and language servers a Dezi may start, as the configuration document
// names them: the two MCP entry shapes, declared tools, the language-server entry, their JSON
// reading and writing, and the equality used when a live table is replaced.

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "local_runtime/config/json_value.hpp"

namespace local_runtime::config {

inline constexpr std::string_view kStdioTransport = "stdio";
inline constexpr std::string_view kHttpMcpTransport = "streamable_http";
inline constexpr std::string_view kMcpNoVariantMessage =
    "data did not match any variant of untagged enum McpServerConfig";
inline constexpr std::string_view kInvalidUtf8PathMessage =
    "path contains invalid UTF-8 characters";

// One capability a server declares it delivers.
struct McpProvided {
  std::string tool;
  std::optional<std::string> description;
  std::vector<std::string> arguments;
  friend bool operator==(const McpProvided&, const McpProvided&) = default;
};

// An MCP server run as a child process spoken to over stdio.
struct McpStdioConfig {
  std::filesystem::path executable;
  std::vector<std::string> args;
  std::filesystem::path cwd;
  std::map<std::string, std::string> env;
  std::map<std::string, std::string> env_refs;  // values are credential references
  std::map<std::string, McpProvided> provides;
  std::optional<std::string> plugin;
  // Paths compare component by component; everything else member by member.
  friend bool operator==(const McpStdioConfig& a, const McpStdioConfig& b);
};

// An MCP server reached over streamable HTTP.
struct McpHttpConfig {
  std::string url;
  std::map<std::string, std::string> headers;
  std::map<std::string, std::string> header_refs;  // values are credential references
  std::map<std::string, McpProvided> provides;
  std::optional<std::string> plugin;
  friend bool operator==(const McpHttpConfig&, const McpHttpConfig&) = default;
};

// One MCP server entry: the shape decides the transport. Equal only within the same shape.
using McpServerConfig = std::variant<McpStdioConfig, McpHttpConfig>;

// One language server.
struct LspServerConfig {
  std::filesystem::path executable;
  std::vector<std::string> args;
  std::filesystem::path workspace_root;
  std::string language_id;
  std::vector<std::string> extensions;
  std::map<std::string, std::string> env;
  std::map<std::string, std::string> env_refs;
  std::optional<JsonValue> initialization_options;
  // Paths compare component by component; the options by JSON equality.
  friend bool operator==(const LspServerConfig& a, const LspServerConfig& b);
};

// Paths equal component by component (doubled or trailing separators make no difference).
[[nodiscard]] bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Reads an MCP entry: the stdio shape first, then the streamable-HTTP shape; neither fits:
// kMcpNoVariantMessage. Pure.
[[nodiscard]] std::expected<McpServerConfig, std::string> read_mcp_server(
    const nlohmann::json& value);
// Reads a language-server entry; errors are the reader's texts naming "struct LspServerConfig".
[[nodiscard]] std::expected<LspServerConfig, std::string> read_lsp_server(
    const nlohmann::json& value);

// Writes an MCP entry in the fixed member order; `provides` only when not empty and `plugin`
// only when present. Fails with kInvalidUtf8PathMessage for a path that is not UTF-8.
[[nodiscard]] std::expected<nlohmann::ordered_json, std::string> write_mcp_server(
    const McpServerConfig& server);
// Writes a language-server entry with all eight members (absent options as null).
[[nodiscard]] std::expected<nlohmann::ordered_json, std::string> write_lsp_server(
    const LspServerConfig& server);

}  // namespace local_runtime::config
