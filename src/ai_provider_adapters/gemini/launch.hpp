#pragma once
// How the Gemini agent is started over ACP: its argument list and environment, the policy file
// that denies its own project tools, and the client capabilities it is offered. Plain functions;
// the planner reads the parent's environment.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ai_provider_adapters/acp/session/plan.hpp"

namespace ai_provider_adapters::gemini::launch {

inline constexpr std::string_view kSystemMdVariable = "GEMINI_SYSTEM_MD";
// The values the callers pass.
inline constexpr std::string_view kCallerHeader =
    "# Orrery Derod policy: deny built-in project tools; allow Dezi MCP.\n"
    "# Loaded via --policy at launch (workspace .gemini/policies is disabled upstream).\n\n";
inline constexpr std::string_view kCallerTools[] = {
    "read_file", "write_file",          "replace",           "list_directory",
    "glob",      "search_file_content", "run_shell_command", "write_todos"};
inline constexpr std::string_view kCallerDenyMessage = "Orrery routes project ops through Dezi MCP";
inline constexpr std::string_view kCallerPolicyFolder = "orrery-gemini-policy";
inline constexpr std::string_view kCallerPolicyFile = "orrery-vuzed-avov.toml";

// The policy file's content.
struct GeminiPolicyDescription {
  std::string header;
  std::vector<std::string> denied_tools;
  std::string deny_message;
};

// Program, "--acp", "--policy", the policy path, and "--model" with the trimmed model unless blank.
[[nodiscard]] std::vector<std::string> plan_gemini_acp_argv(const std::filesystem::path& program,
                                                            std::string_view model,
                                                            const std::filesystem::path& policy);
// The 19 variables Gemini may see (when set, valid and not empty), never GEMINI_SYSTEM_MD, then
// the search path.
[[nodiscard]] acp::session::EnvPlan plan_gemini_acp_env(const std::filesystem::path& program);
// The header, one deny rule per tool, then the rule allowing every MCP tool.
[[nodiscard]] std::string format_gemini_policy_toml(const GeminiPolicyDescription& policy);
// Writes `text` to `folder`/`file` inside `dir`; gives the file's path or the first step's error.
[[nodiscard]] std::expected<std::filesystem::path, std::error_code> write_gemini_policy(
    const std::filesystem::path& dir,
    std::string_view folder,
    std::string_view file,
    std::string_view text);
// {"fs": {"readTextFile": false, "writeTextFile": false}, "terminal": false}.
[[nodiscard]] nlohmann::json gemini_client_capabilities();

}  // namespace ai_provider_adapters::gemini::launch
