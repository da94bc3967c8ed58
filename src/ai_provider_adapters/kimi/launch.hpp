#pragma once
// How the Kimi agent is started over ACP: its argument list and environment, the agent file that
// takes its own project tools away, and the client capabilities it is offered. Plain functions;
// the planners read the parent's environment.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ai_provider_adapters/acp/session/plan.hpp"

namespace ai_provider_adapters::kimi::launch {

inline constexpr std::string_view kAgentsFolder = ".kimi-code/agents";
inline constexpr std::string_view kAgentFile = "agent.md";
inline constexpr std::string_view kGitFolder = ".git";
inline constexpr std::string_view kHeadFile = "HEAD";
// The values the callers pass.
inline constexpr std::string_view kCallerDescription = "Orrery Derod Dezi-bound main agent";
inline constexpr std::string_view kCallerBody =
    "${base_prompt}\n\nYou are running under Orrery Derod. Project file, search, and shell "
    "operations must go through orrery-hand MCP tools only. Built-in project tools are denied "
    "via this agent profile. Cite concrete Dezi paths you actually touched.";
inline constexpr std::string_view kCallerTools[] = {"Read",    "Write",       "Edit", "MultiEdit",
                                                    "Bash",    "Glob",        "Grep", "Shell",
                                                    "Execute", "NotebookEdit"};
inline constexpr std::string_view kCallerHead = "ref: refs/heads/orrery\n";

// The agent file's content.
struct KimiAgentDescription {
  std::string description;
  std::string body;
  std::vector<std::string> disallowed_tools;
};

// Program, "acp".
[[nodiscard]] std::vector<std::string> plan_kimi_acp_argv(const std::filesystem::path& program);
// The 16 variables Kimi may see (when set, valid and not empty), then the search path.
[[nodiscard]] acp::session::EnvPlan plan_kimi_acp_env(const std::filesystem::path& program);
// The agent file: front matter with name, description, override and the denied tools; the body.
[[nodiscard]] std::string format_kimi_agent_markdown(const KimiAgentDescription& agent);
// Writes ".kimi-code/agents/agent.md" inside `dir` (and ".git/HEAD" with `head_text` when `dir`
// has no ".git" at all); gives the agent file's path or the first step's system error.
[[nodiscard]] std::expected<std::filesystem::path, std::error_code> write_kimi_agent(
    const std::filesystem::path& dir, std::string_view agent_text, std::string_view head_text);
// {"fs": {"readTextFile": false, "writeTextFile": false}, "terminal": false}.
[[nodiscard]] nlohmann::json kimi_client_capabilities();

}  // namespace ai_provider_adapters::kimi::launch
