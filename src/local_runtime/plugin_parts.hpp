#pragma once
// Reading a plugin folder (manifest ".claude-plugin/plugin.json", "skills", "commands",
// "agents", ".mcp.json") into one import document: identity, prompt parts, declared MCP servers,
// and what was left out and why. Reads files only; writes and starts nothing.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace local_runtime::plugin_parts {

inline constexpr std::string_view kManifestPath = ".claude-plugin/plugin.json";
inline constexpr std::string_view kMcpFile = ".mcp.json";
inline constexpr std::string_view kRootPlaceholder = "${CLAUDE_PLUGIN_ROOT}";
inline constexpr std::size_t kPluginNameLimit = 40;
inline constexpr std::size_t kPartNameLimit = 64;
inline constexpr std::size_t kPartLimit = 400;
inline constexpr std::uintmax_t kPromptMaxBytes = 262144;
inline constexpr int kPromptDepth = 2;

inline constexpr std::string_view kNotFoundCode = "PLUGIN_NOT_FOUND";
inline constexpr std::string_view kNameInvalidCode = "PLUGIN_NAME_INVALID";
inline constexpr std::string_view kNoFolderFormat = "no plugin folder at {}";
inline constexpr std::string_view kNothingFormat =
    "{} has no .claude-plugin/plugin.json, skills, commands, agents or .mcp.json";
inline constexpr std::string_view kNameInvalidFormat =
    "the plugin name `{}` is not 1-40 ASCII letters, digits, - _ .";
inline constexpr std::string_view kSkillSummaryFormat = "The Skill `{}` of the plugin {}";
inline constexpr std::string_view kPromptSummaryFormat = "The {} `{}` of the plugin {}";
inline constexpr std::string_view kTooLargeFormat = "{} bytes; a Skill is at most {}";
inline constexpr std::string_view kNotUtf8Reason = "not readable UTF-8 text";
inline constexpr std::string_view kEmptyReason = "empty";
inline constexpr std::string_view kPartNameFormat =
    "its library name `{}` is not 1-{} ASCII letters, digits, - _ .";
inline constexpr std::string_view kDuplicateFormat = "another part is already named `{}`";
inline constexpr std::string_view kTooManyFormat = "more than {} parts";
inline constexpr std::string_view kMcpFileReason =
    "mcpServers names a file that is not a JSON object inside the plugin";
inline constexpr std::string_view kServerWhatFormat = "MCP server {}";
inline constexpr std::string_view kNeitherReason = "it names neither a command nor a url";
inline constexpr std::string_view kBothReason = "it names both a command and a url";
inline constexpr std::string_view kArgsReason = "args is not a list of text";
inline constexpr std::string_view kEnvReason = "env is not an object of text";
inline constexpr std::string_view kTransportFormat =
    "transport `{}` is not one a Dezi capability runs (stdio or streamable HTTP)";
inline constexpr std::string_view kHooks = "hooks";

// A refusal of the whole import: a stable code and one sentence.
struct PluginRefusal {
  std::string code;
  std::string message;
  friend bool operator==(const PluginRefusal&, const PluginRefusal&) = default;
};

// One prompt file found below "commands" or "agents": its dotted name and its path.
struct PromptFile {
  std::string name;
  std::filesystem::path path;
};

// The import document of the plugin folder at `folder` (keys in byte order): "plugin",
// "parts", "mcpServers", "skipped", "notImported". Refusals: PLUGIN_NOT_FOUND (no folder, or
// nothing of a plugin in it), PLUGIN_NAME_INVALID. Items that cannot be taken are listed in
// "skipped". Blocks on the file system; changes nothing.
[[nodiscard]] std::expected<nlohmann::json, PluginRefusal> read(
    const std::filesystem::path& folder);

// True for 1 to 64 characters, each an ASCII letter, digit, "-", "_" or ".".
[[nodiscard]] bool valid_name(std::string_view name);

// The program a server's command names: an absolute path naming a regular file, else the first
// match on the search path; none otherwise. Blocks.
[[nodiscard]] std::optional<std::filesystem::path> executable(
    std::string_view command, const std::optional<std::string>& search_path);

// The file at `path` parsed as a JSON object; none when unreadable, not JSON or not an object.
[[nodiscard]] std::optional<nlohmann::json> object(const std::filesystem::path& path);
// `text` with every "${CLAUDE_PLUGIN_ROOT}" replaced by `root`.
[[nodiscard]] std::string replaced(std::string_view text, std::string_view root);
// The ".md" files below `folder`, at most two folder levels deep, depth-first in path order,
// named by their stems joined with "." to `prefix`.
[[nodiscard]] std::vector<PromptFile> prompt_files(const std::filesystem::path& folder,
                                                   const std::string& prefix,
                                                   int depth);
// Converts the server entry `name` = `value` into its server object (placeholders of `root`
// substituted; "needs" listing the "${...}" left, when any), or the reason it is skipped.
[[nodiscard]] std::expected<nlohmann::json, std::string> server(std::string_view name,
                                                                const nlohmann::json& value,
                                                                std::string_view root);

}  // namespace local_runtime::plugin_parts
