// The Claude CLI's command line and environment for a native run.

#include <cstdlib>

#include "ai_provider_adapters/acp/session/plan.hpp"
#include "ai_provider_adapters/claude/stream.hpp"
#include "ai_provider_adapters/io/platform.hpp"
#include "base/js/utf8.hpp"

namespace ai_provider_adapters::claude::stream {

namespace {

std::optional<std::string> trimmed_given(const std::optional<std::string>& text) {
  if (!text) {
    return std::nullopt;
  }
  const std::string_view trimmed = base::js::trim_unicode(*text);
  if (trimmed.empty()) {
    return std::nullopt;
  }
  return std::string(trimmed);
}

}  // namespace

std::vector<std::string> native_argv(const ClaudeCliNativeLaunch& launch,
                                     std::string_view session_id) {
  std::vector<std::string> argv{acp::session::display_path(launch.program),
                                "--print",
                                "--output-format",
                                "stream-json",
                                "--include-partial-messages",
                                "--verbose",
                                "--model",
                                launch.model,
                                "--disallowedTools",
                                launch.disallowed_tools,
                                "--allowedTools",
                                launch.allowed_tools,
                                "--strict-mcp-config",
                                "--mcp-config",
                                acp::session::display_path(launch.mcp_config),
                                "--permission-mode",
                                "acceptEdits",
                                "--append-system-prompt",
                                launch.system_prompt,
                                "--disable-slash-commands"};
  if (launch.resume_session) {
    argv.emplace_back("--resume");
    argv.push_back(*launch.resume_session);
  } else {
    argv.emplace_back("--session-id");
    argv.emplace_back(session_id);
  }
  if (auto effort = trimmed_given(launch.effort)) {
    argv.emplace_back("--effort");
    argv.push_back(std::move(*effort));
  }
  return argv;
}

NativeEnv native_env(const std::filesystem::path& program) {
  NativeEnv env;
  for (std::string_view name : kNativePassThrough) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value != nullptr && *value != '\0' && base::js::is_valid_utf8(value)) {
      env[std::string(name)] = value;
    }
  }
  std::string path =
      env.contains("PATH") ? env["PATH"] : std::string(io::platform::kAgentDefaultPath);
  const std::string parent = program.parent_path().native();
  if (!parent.empty() && base::js::is_valid_utf8(parent)) {
    path = io::platform::prepend_path_dir(path, parent);
  }
  env["PATH"] = std::move(path);
  return env;
}

NativeEnv native_env_with_overrides(const std::filesystem::path& program,
                                    const std::optional<std::string>& base_url,
                                    const std::optional<std::string>& api_key) {
  NativeEnv env = native_env(program);
  if (auto url = trimmed_given(base_url)) {
    env["ANTHROPIC_BASE_URL"] = std::move(*url);
  }
  if (auto key = trimmed_given(api_key)) {
    env["ANTHROPIC_API_KEY"] = std::move(*key);
  }
  return env;
}

}  // namespace ai_provider_adapters::claude::stream
