#include "ai_provider_adapters/gemini/launch.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "ai_provider_adapters/kimi/launch.hpp"
#include "base/js/utf8.hpp"

namespace ai_provider_adapters::gemini::launch {

namespace {

constexpr std::array<std::string_view, 19> kGeminiVariables = {"HOME",
                                                               "USER",
                                                               "LOGNAME",
                                                               "LANG",
                                                               "LC_ALL",
                                                               "TERM",
                                                               "GOOGLE_API_KEY",
                                                               "GEMINI_API_KEY",
                                                               "GOOGLE_GENAI_USE_VERTEXAI",
                                                               "GOOGLE_CLOUD_PROJECT",
                                                               "HTTP_PROXY",
                                                               "HTTPS_PROXY",
                                                               "NO_PROXY",
                                                               "http_proxy",
                                                               "https_proxy",
                                                               "no_proxy",
                                                               "SSL_CERT_FILE",
                                                               "SSL_CERT_DIR",
                                                               "NODE_PATH"};

}  // namespace

std::vector<std::string> plan_gemini_acp_argv(const std::filesystem::path& program,
                                              std::string_view model,
                                              const std::filesystem::path& policy) {
  std::vector<std::string> argv{acp::session::display_path(program), "--acp", "--policy",
                                acp::session::display_path(policy)};
  const std::string_view trimmed = base::js::trim_unicode(model);
  if (!trimmed.empty()) {
    argv.emplace_back("--model");
    argv.emplace_back(trimmed);
  }
  return argv;
}

acp::session::EnvPlan plan_gemini_acp_env(const std::filesystem::path& program) {
  acp::session::EnvPlan plan;
  acp::session::copy_set_variables(plan, kGeminiVariables);
  plan.erase(std::string(kSystemMdVariable));
  plan["PATH"] = acp::session::agent_search_path(program);
  return plan;
}

std::string format_gemini_policy_toml(const GeminiPolicyDescription& policy) {
  std::string out = policy.header;
  for (const auto& tool : policy.denied_tools) {
    out += "[[rule]]\ntoolName = \"";
    out += tool;
    out += "\"\ndecision = \"deny\"\npriority = 900\ndenyMessage = \"";
    out += policy.deny_message;
    out += "\"\n\n";
  }
  out += "[[rule]]\nmcpName = \"*\"\ndecision = \"allow\"\npriority = 800\n\n";
  return out;
}

std::expected<std::filesystem::path, std::error_code> write_gemini_policy(
    const std::filesystem::path& dir,
    std::string_view folder,
    std::string_view file,
    std::string_view text) {
  const std::filesystem::path path = dir / folder / file;
  if (auto written = acp::session::write_agent_file(path, text); !written) {
    return std::unexpected(written.error());
  }
  return path;
}

nlohmann::json gemini_client_capabilities() {
  return kimi::launch::kimi_client_capabilities();
}

}  // namespace ai_provider_adapters::gemini::launch
