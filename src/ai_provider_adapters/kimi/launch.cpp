#include "ai_provider_adapters/kimi/launch.hpp"

#include <array>

#include <nlohmann/json.hpp>

namespace ai_provider_adapters::kimi::launch {

namespace {

constexpr std::array<std::string_view, 16> kKimiVariables = {
    "HOME",           "USER",          "LOGNAME",      "LANG",     "LC_ALL",     "TERM",
    "KIMI_CODE_HOME", "HTTP_PROXY",    "HTTPS_PROXY",  "NO_PROXY", "http_proxy", "https_proxy",
    "no_proxy",       "SSL_CERT_FILE", "SSL_CERT_DIR", "NODE_PATH"};

}  // namespace

std::vector<std::string> plan_kimi_acp_argv(const std::filesystem::path& program) {
  return {acp::session::display_path(program), "acp"};
}

acp::session::EnvPlan plan_kimi_acp_env(const std::filesystem::path& program) {
  acp::session::EnvPlan plan;
  acp::session::copy_set_variables(plan, kKimiVariables);
  plan["PATH"] = acp::session::agent_search_path(program);
  return plan;
}

std::string format_kimi_agent_markdown(const KimiAgentDescription& agent) {
  std::string out = "---\nname: agent\ndescription: ";
  out += agent.description;
  out += "\noverride: true\ndisallowedTools:\n";
  for (const auto& tool : agent.disallowed_tools) {
    out += "  - ";
    out += tool;
    out += '\n';
  }
  out += "---\n";
  out += agent.body;
  out += '\n';
  return out;
}

std::expected<std::filesystem::path, std::error_code> write_kimi_agent(
    const std::filesystem::path& dir, std::string_view agent_text, std::string_view head_text) {
  std::error_code ec;
  const std::filesystem::path agents = dir / kAgentsFolder;
  std::filesystem::create_directories(agents, ec);
  if (ec) {
    return std::unexpected(ec);
  }
  const std::filesystem::path git = dir / kGitFolder;
  std::error_code status_error;
  (void)std::filesystem::status(git, status_error);
  if (status_error) {
    // No readable ".git": the agent wants a repository root, so a minimal one is made.
    if (!std::filesystem::create_directory(git, ec) && ec) {
      return std::unexpected(ec);
    }
    if (auto head = acp::session::write_agent_file(git / kHeadFile, head_text); !head) {
      return std::unexpected(head.error());
    }
  }
  const std::filesystem::path file = agents / kAgentFile;
  if (auto written = acp::session::write_agent_file(file, agent_text); !written) {
    return std::unexpected(written.error());
  }
  return file;
}

nlohmann::json kimi_client_capabilities() {
  return {{"fs", {{"readTextFile", false}, {"writeTextFile", false}}}, {"terminal", false}};
}

}  // namespace ai_provider_adapters::kimi::launch
