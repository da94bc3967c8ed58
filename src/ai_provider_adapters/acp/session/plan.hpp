#pragma once
// How an ACP agent is started: the Grok agent's argument list, environment and permission file,
// the pass-through every ACP agent's environment gets just before it starts, and the pieces the
// Kimi and Gemini planners share (the search path and the copying of parent variables). Plain
// functions that start nothing; they read the parent's environment.

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace ai_provider_adapters::acp::session {

// A planned environment: the child's whole environment once the pass-through is applied.
using EnvPlan = std::map<std::string, std::string>;

inline constexpr std::string_view kGrokConfigFolder = ".grok";
inline constexpr std::string_view kGrokConfigFile = "config.toml";
// The permission file the callers give the Grok agent: its own project tools are denied so that
// it works through the MCP tools only.
inline constexpr std::string_view kGrokPermissionConfig =
    "[permission]\n"
    "rules = [\n"
    "  { action = \"deny\", tool = \"read\", pattern = \"**\" },\n"
    "  { action = \"deny\", tool = \"edit\", pattern = \"**\" },\n"
    "  { action = \"deny\", tool = \"grep\", pattern = \"**\" },\n"
    "  { action = \"deny\", tool = \"bash\" },\n"
    "]\n";

// Grok's switches as the callers pass them.
struct GrokSwitches {
  bool always_approve = false;
  bool no_leader = true;
  bool trust = true;
};

// Grok's argument list: program, ["--trust"], "agent", ["--model" m], ["--reasoning-effort" e],
// ["--always-approve"], ["--no-leader"], "stdio". Blank model and effort are left out; others
// are passed trimmed.
[[nodiscard]] std::vector<std::string> plan_acp_argv(const std::filesystem::path& program,
                                                     std::string_view model,
                                                     std::optional<std::string_view> effort,
                                                     const GrokSwitches& switches);

// Grok's environment: HOME and USER (even empty), GROK_HOME and XAI_API_KEY (when not blank),
// and the search path.
[[nodiscard]] EnvPlan plan_acp_env(const std::filesystem::path& program);

// `plan` completed with the common pass-through variables the parent has set, valid and not
// empty; an entry the plan has is never replaced.
[[nodiscard]] EnvPlan acp_child_env(EnvPlan plan);

// Writes `text` to ".grok/config.toml" inside `dir`, creating the folders. The operating
// system's error of the first failing step.
[[nodiscard]] std::expected<void, std::error_code> write_brain_integration_permission_config(
    const std::filesystem::path& dir, std::string_view text);

// The parent's PATH (the agents' default search path when unset, invalid or blank) with the
// folder of `program` in front.
[[nodiscard]] std::string agent_search_path(const std::filesystem::path& program);

// Copies each of `names` that the parent has set, valid UTF-8 and not empty into `plan`.
void copy_set_variables(EnvPlan& plan, std::span<const std::string_view> names);

// `program` as displayed text (invalid UTF-8 replaced).
[[nodiscard]] std::string display_path(const std::filesystem::path& program);

// Writes `bytes` to `file` through the safe writer, creating its folder and missing parents
// first; the operating system's error of the first failing step.
[[nodiscard]] std::expected<void, std::error_code> write_agent_file(
    const std::filesystem::path& file, std::string_view bytes);

}  // namespace ai_provider_adapters::acp::session
